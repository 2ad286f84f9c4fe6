#pragma once
// The one edit in progress: the files the editor window works on, the outputs saved for it so far,
// and the dropped action. At most one per process; a new edit replaces the old one.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kov/core/action.hpp"

namespace kov::app {

// The answer of every editor command that finds no edit in progress.
inline constexpr std::string_view kNothingToEdit = "Nothing to edit";
// The answer for an item index past the edit's files.
inline constexpr std::string_view kNoSuchFile = "No such file";

struct EditorState {
  std::vector<std::filesystem::path> files;  // the items, in drop order; item i is files[i]
  std::vector<std::filesystem::path> saved;  // outputs recorded for this edit, in recording order
  core::Action action;                       // Crop (no rectangle) or AddBackground
};

// What the data commands read of an edit.
struct EditorSnapshot {
  std::vector<std::filesystem::path> files;
  core::Action action;
};

// The slot that holds the edit. Every operation takes the lock for one short step and copies what
// it needs, so an edit can be replaced or ended between two steps of a command.
class EditorSlot {
 public:
  // Replaces whatever edit was held (its saved outputs are dropped unreported).
  void open(std::vector<std::filesystem::path> files, core::Action action);
  // Ends the edit; the slot is empty afterwards, also when it was before.
  std::optional<EditorState> take();
  // The edit's files, or "Nothing to edit".
  [[nodiscard]] std::expected<std::vector<std::filesystem::path>, std::string> files() const;
  // The outputs recorded so far, leaving the list empty in the edit; none without an edit.
  std::vector<std::filesystem::path> take_saved();
  // Copies of the files and the action, or "Nothing to edit".
  [[nodiscard]] std::expected<EditorSnapshot, std::string> snapshot() const;
  // The path of item `index`, none when the index is not below the number of files, or
  // "Nothing to edit".
  [[nodiscard]] std::expected<std::optional<std::filesystem::path>, std::string> item_path(std::size_t index) const;
  // Appends the paths, unchanged and in order, to the edit's saved list; "Nothing to edit" when
  // the edit ended (or there never was one) while they were being written.
  [[nodiscard]] std::expected<void, std::string> record_outputs(std::vector<std::filesystem::path> paths);
  bool has_edit() const;

 private:
  // Guards state_ only. Held just to read, copy, fill or empty the slot: never while a window is
  // touched, an event is sent, a job is queued, a toast is shown or file work runs, and never
  // together with any other lock.
  mutable std::mutex mutex_;
  std::optional<EditorState> state_;
};

}  // namespace kov::app
