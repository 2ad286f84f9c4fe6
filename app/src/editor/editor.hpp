#pragma once
// The image editor: where a drop of Crop (without a rectangle) or Add Background goes, and the page
// commands of its window "editor".

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kov/core/action.hpp"
#include "kov/desktop/types.hpp"

namespace kov::app {

class Application;

// Whether a drop of `action` goes to the editor first: Crop without a rectangle, and Add Background.
inline bool opens_editor(const core::Action& action) {
  return core::is_action<core::act::AddBackground>(action) ||
         (core::is_action<core::act::Crop>(action) && !std::get<core::act::Crop>(action).rect);
}

// The number of the edit a page command names; none names the current edit.
using EditRef = std::optional<std::uint64_t>;

class Editor {
 public:
  virtual ~Editor() = default;
  // Main thread. The dropped files in drop order and the dropped action (Crop without a rectangle or AddBackground).
  virtual void open_editor(Application& app, std::vector<std::filesystem::path> files, core::Action action) = 0;
  // Page commands of the "editor" window; an error is the text the page shows. `edit` is the number
  // of the edit the command belongs to (none: the current edit), as editor_info gave it.
  [[nodiscard]] virtual std::expected<void, std::string> editor_crop(Application& app, EditRef edit, std::uint32_t x,
                                                                     std::uint32_t y, std::uint32_t width,
                                                                     std::uint32_t height) = 0;
  virtual void editor_done(Application& app, EditRef edit) = 0;
  // close_editor behind it. `failure`: the error that stopped the save of an edit the page no longer
  // shows, which only the toast can then tell the user.
  virtual void editor_cancel(Application& app, EditRef edit, std::optional<std::string> failure) = 0;
  // Main thread. Builds the editor's window hidden, when there is none, so that the next edit finds
  // its page loaded (when a wheel offers an edit, also after the user closed the window).
  virtual void prepare_editor(Application& app) = 0;
  // Main thread. The page started saving the named edit (`running`), or a save it shows failed and left
  // the edit open (not `running`).
  virtual void editor_saving(Application& app, EditRef edit, bool running) = 0;
  // Main thread. The user closed the editor's window with its title bar: the window is hidden, and its
  // page ends the edit it shows; saves under way go on out of sight (their progress in the toast).
  virtual void editor_window_closing(Application& app) = 0;
  // Main thread. The closed window is gone, once its page had finished its work: no edit is left.
  virtual void editor_window_closed(Application& app) = 0;
  // Main thread. The toast's cancel: the saves out of sight stop (what was written stays).
  virtual void stop_saves_out_of_sight(Application& app) = 0;
  // Main thread. False when no save is under way. Otherwise the toast says the program ends once they
  // have, `then` runs (main thread) when the last one has ended, and true is returned.
  virtual bool when_saves_end(Application& app, std::function<void()> then) = 0;
  // Once the event loop has ended (no page is heard any more): waits, at most `grace`, for the images
  // being written, writes no other, and logs each save that did not end, with what it did not write.
  virtual void end_saves_at_exit(Application& app, std::chrono::milliseconds grace) = 0;
  // These three run on task threads (not the main thread).
  [[nodiscard]] virtual std::expected<std::string, std::string> editor_info(
      Application& app) = 0;  // EditorInfo JSON text
  [[nodiscard]] virtual std::expected<std::vector<std::uint8_t>, std::string> editor_image(Application& app,
                                                                                           EditRef edit,
                                                                                           std::size_t index,
                                                                                           bool full) = 0;
  [[nodiscard]] virtual std::expected<void, std::string> editor_save_background(
      Application& app, const desktop::CommandCall& request) = 0;
};

// The editor of the program: its window shows editor.html (web_editor.hpp).
std::unique_ptr<Editor> make_editor();

}  // namespace kov::app
