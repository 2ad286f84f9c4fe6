#pragma once
// The tray menu: the account entries on top, then the automatic-update switch and "quit".

#include <string>
#include <string_view>
#include <vector>

#include "kov/desktop/types.hpp"

namespace kov::app {

class Application;

inline constexpr const char* kQuitText = "Thoát Kov Convert";
inline constexpr const char* kAutoUpdateText = "Tự động cập nhật";
inline constexpr std::string_view kAutoUpdateItemId = "auto-update";

// account entries, separator, "auto-update" (ticked when on), separator, "quit".
std::vector<desktop::MenuEntry> build_tray_menu(std::vector<desktop::MenuEntry> account_entries, bool auto_update_on);

// A click on a tray entry, by its id. After a click on "auto-update" its check mark shows what is
// saved: the switch flipped, or as it was when that could not be saved (the log says why).
void on_tray_menu_event(Application& app, const std::string& id);

}  // namespace kov::app
