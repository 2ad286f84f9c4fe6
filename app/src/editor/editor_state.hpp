#pragma once
// The edits of the editor window: the current one (what the window shows), and the earlier ones that
// a newer edit replaced while their page may still be finishing them (a save under way goes on beside
// the next edit). Every edit has a number of its own, and the page names it in its commands, so a
// command of an earlier edit never acts on a later one.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "editor/editor.hpp"
#include "kov/core/action.hpp"

namespace kov::app {

// The answer of every editor command that finds no edit in progress.
inline constexpr std::string_view kNothingToEdit = "Nothing to edit";
// The answer for an item index past the edit's files.
inline constexpr std::string_view kNoSuchFile = "No such file";

struct EditorState {
  std::uint64_t id = 0;                      // counts from 1 within the process
  std::vector<std::filesystem::path> files;  // the items, in drop order; item i is files[i]
  std::vector<std::filesystem::path> saved;  // outputs recorded for this edit, in recording order
  core::Action action;                       // Crop (no rectangle) or AddBackground
  bool saving = false;                       // its page is saving it (from editor_saving)
};

// A save under way, as the toast and the end of the program tell it.
struct SaveUnderWay {
  std::uint64_t id = 0;
  std::vector<std::filesystem::path> files;  // the edit's items: one image each
  std::size_t saved = 0;                     // outputs recorded so far
  bool current = false;                      // the edit is the current one
};

// What the data commands read of an edit.
struct EditorSnapshot {
  std::uint64_t id = 0;
  std::vector<std::filesystem::path> files;
  core::Action action;
};

// What opening an edit did: the new edit's number, and the one it replaced, if any.
struct OpenedEdit {
  std::uint64_t id = 0;
  std::optional<std::uint64_t> replaced;
};

// The slot that holds the edits. Every operation takes the lock for one short step and copies what
// it needs, so an edit can be replaced or ended between two steps of a command.
class EditorSlot {
 public:
  // Earlier edits kept at most: a page ends each one it leaves, so more than this are edits of a page
  // that is gone, and the oldest is let go.
  static constexpr std::size_t kMaxEarlier = 8;

  // Makes a new current edit. The one it replaces stays, as an earlier edit, until its page ends it.
  OpenedEdit open(std::vector<std::filesystem::path> files, core::Action action);
  // Ends the named edit (current or earlier) and gives it back; none when there is no such edit.
  std::optional<EditorState> take(EditRef edit = std::nullopt);
  // Lets every earlier edit go: no page is left to finish them. Their saved outputs stay unreported.
  void drop_earlier();
  // The named edit's files, or "Nothing to edit".
  [[nodiscard]] std::expected<std::vector<std::filesystem::path>, std::string> files(EditRef edit = std::nullopt) const;
  // The outputs recorded so far for the named edit, leaving its list empty; none without that edit.
  std::vector<std::filesystem::path> take_saved(EditRef edit = std::nullopt);
  // The current edit's number and copies of its files and action, or "Nothing to edit".
  [[nodiscard]] std::expected<EditorSnapshot, std::string> snapshot() const;
  // The path of item `index` of the named edit, none when the index is not below its number of files,
  // or "Nothing to edit".
  [[nodiscard]] std::expected<std::optional<std::filesystem::path>, std::string> item_path(
      std::size_t index, EditRef edit = std::nullopt) const;
  // Appends the paths, unchanged and in order, to the named edit's saved list; "Nothing to edit" when
  // that edit ended (or there never was one) while they were being written.
  [[nodiscard]] std::expected<void, std::string> record_outputs(std::vector<std::filesystem::path> paths,
                                                                EditRef edit = std::nullopt);
  // Marks the named edit as being saved by its page, or no longer (a failed save its page shows);
  // false without that edit.
  bool set_saving(EditRef edit, bool saving);
  // The edits being saved, oldest first.
  [[nodiscard]] std::vector<SaveUnderWay> saves() const;
  // Whether there is a current edit.
  bool has_edit() const;
  // Whether the named edit exists and is the current one.
  bool is_current(EditRef edit) const;

 private:
  // The named edit, or nullptr; called with mutex_ held.
  EditorState* find(EditRef edit);
  const EditorState* find(EditRef edit) const;

  // Guards state_, earlier_ and last_id_. Held just to read, copy, fill or empty them: never while a
  // window is touched, an event is sent, a job is queued, a toast is shown, a line is logged or file
  // work runs, and never together with any other lock.
  mutable std::mutex mutex_;
  std::optional<EditorState> state_;  // the current edit
  std::vector<EditorState> earlier_;  // replaced edits not yet ended by their page, oldest first
  std::uint64_t last_id_ = 0;
};

}  // namespace kov::app
