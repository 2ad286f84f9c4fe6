#include "editor/editor.hpp"

#include <string_view>

#include "base/log_line.hpp"
#include "kov/core/actions.hpp"
#include "start/app_handle.hpp"

namespace kov {

namespace {

constexpr std::string_view kNothingToEdit = "Nothing to edit";

// Without the editor's window no edit can be in progress, so the commands answer as they do with no
// edit open.
class EditorStandIn final : public Editor {
 public:
  void open_editor(AppHandle&, std::vector<std::filesystem::path>, Action action) override {
    // Replaced by the editor window; nothing else may happen to the files meanwhile.
    log_line("editor: not available in this build, " + action_title(action) + " not started");
  }
  std::expected<void, std::string> editor_crop(AppHandle&, std::uint32_t, std::uint32_t, std::uint32_t,
                                               std::uint32_t) override {
    return std::unexpected(std::string(kNothingToEdit));
  }
  void editor_done(AppHandle& app) override { editor_cancel(app); }
  void editor_cancel(AppHandle& app) override {
    if (app.desktop.has_window("editor")) app.desktop.hide_window("editor");
  }
  std::expected<std::string, std::string> editor_info(AppHandle&) override {
    return std::unexpected(std::string(kNothingToEdit));
  }
  std::expected<std::vector<std::uint8_t>, std::string> editor_image(AppHandle&, std::size_t, bool) override {
    return std::unexpected(std::string(kNothingToEdit));
  }
  std::expected<void, std::string> editor_save_background(AppHandle&, const desktop::CommandCall&) override {
    return std::unexpected(std::string(kNothingToEdit));
  }
};

}  // namespace

std::unique_ptr<Editor> make_editor_stand_in() { return std::make_unique<EditorStandIn>(); }

}  // namespace kov
