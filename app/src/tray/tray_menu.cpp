#include "tray/tray_menu.hpp"

#include "application/application.hpp"
#include "application/program_exit.hpp"
#include "base/debug_text.hpp"
#include "base/log_line.hpp"

namespace kov::app {

std::vector<desktop::MenuEntry> build_tray_menu(std::vector<desktop::MenuEntry> account_entries, bool auto_update_on) {
  using Kind = desktop::MenuEntry::Kind;
  desktop::MenuEntry quit{Kind::Item, "quit", kQuitText, true, false, {}};
  desktop::MenuEntry auto_update{Kind::Check, std::string(kAutoUpdateItemId), kAutoUpdateText, true, auto_update_on,
                                 {}};
  const desktop::MenuEntry separator{Kind::Separator, "", "", true, false, {}};
  std::vector<desktop::MenuEntry> menu = std::move(account_entries);
  menu.push_back(separator);
  menu.push_back(std::move(auto_update));
  menu.push_back(separator);
  menu.push_back(std::move(quit));
  return menu;
}

void on_tray_menu_event(Application& app, const std::string& id) {
  if (id == kAutoUpdateItemId) {
    // Flip what the setting says now, not what the check mark shows: someone may have changed it.
    if (auto saved = app.updater().set_auto_update(!app.updater().auto_update_enabled()); !saved)
      log_line(app.environment, "auto-update: not saved: " + log_safe(saved.error()));
    // The mark shows what the update thread will find, whatever the menu did to the clicked item.
    app.desktop.set_menu_checked(std::string(kAutoUpdateItemId), app.updater().auto_update_enabled()
                                                                     ? desktop::CheckState::Checked
                                                                     : desktop::CheckState::Unchecked);
  } else if (id == "quit") {
    request_quit(app);
  } else {
    app.account().on_account_menu_event(app, id);
  }
}

}  // namespace kov::app
