#pragma once
// The image editor: a drop of Crop (without a rectangle) or Add Background opens the editor window
// on the dropped files; the page then asks for what it needs and hands back a crop rectangle (queued
// as an ordinary job) or one composed PNG per image (saved beside its source, reported in the toast
// when the edit is done).

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "editor/editor.hpp"
#include "editor/editor_state.hpp"

namespace kov::app {

class WebEditor final : public Editor {
 public:
  // Makes this edit the current one and opens (or reuses) the window for it. The edit it replaces
  // stays until its page ends it, so a save under way for it is still written and reported.
  void open_editor(Application& app, std::vector<std::filesystem::path> files, core::Action action) override;
  // Ends the edit and queues its files with Crop of the rectangle exactly as received.
  [[nodiscard]] std::expected<void, std::string> editor_crop(Application& app, EditRef edit, std::uint32_t x,
                                                             std::uint32_t y, std::uint32_t width,
                                                             std::uint32_t height) override;
  // Ends the edit; the outputs saved for it go to the toast.
  void editor_done(Application& app, EditRef edit) override;
  // Ends the edit; the toast tells only of a save out of sight that failed or was stopped from it.
  void editor_cancel(Application& app, EditRef edit, std::optional<std::string> failure) override;
  void prepare_editor(Application& app) override;
  void editor_saving(Application& app, EditRef edit, bool running) override;
  void editor_window_closing(Application& app) override;
  void editor_window_closed(Application& app) override;
  void stop_saves_out_of_sight(Application& app) override;
  bool when_saves_end(Application& app, std::function<void()> then) override;
  void end_saves_at_exit(Application& app, std::chrono::milliseconds grace) override;
  [[nodiscard]] std::expected<std::string, std::string> editor_info(Application& app) override;
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> editor_image(Application& app, EditRef edit,
                                                                                   std::size_t index,
                                                                                   bool full) override;
  [[nodiscard]] std::expected<void, std::string> editor_save_background(Application& app,
                                                                        const desktop::CommandCall& request) override;

  // For tests: the edit in progress.
  const EditorSlot& slot() const { return slot_; }

 private:
  // Ends the named edit; hides the window unless a later edit is current (it shows that one).
  void close_editor(Application& app, EditRef edit);
  // Any thread: the toast shows the progress of the saves nobody sees (every save while the program
  // waits for them to quit); nothing when there are none.
  void show_saves_out_of_sight(Application& app);
  // Main thread: runs what waits for the saves once none is left.
  void after_saves_if_none(Application& app);
  // Whether the named save is out of sight: a later edit is shown, or the window was closed.
  bool out_of_sight(const SaveUnderWay& save) const { return !save.current || window_closed_; }

  EditorSlot slot_;
  // Set when the user closes the window, cleared by the next edit: the current edit is not seen.
  std::atomic<bool> window_closed_{false};
  // Set while a quit waits for the saves under way.
  std::atomic<bool> quit_waits_{false};
  std::function<void()> after_saves_;  // main thread only: what waits for the saves to end
  // Guards writes_ and exiting_; held only to count, never during a write.
  std::mutex writes_mutex_;
  std::condition_variable writes_ended_;
  int writes_ = 0;        // composed images being written
  bool exiting_ = false;  // the program is ending: no image is written any more
};

}  // namespace kov::app
