#pragma once
// The tray's account entries: the account item (sign in, or sign out naming the user), the
// disabled usage line and the submenu of speech languages. `AccountMenu` keeps what later clicks
// and refreshes need; it is stored once, while the tray is built, and read without a lock after.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kov/desktop/types.hpp"

namespace kov::app {

inline constexpr std::string_view kAccountItemId = "account";
inline constexpr std::string_view kUsageItemId = "usage";
inline constexpr std::string_view kLanguagesMenuId = "languages";
inline constexpr std::string_view kLanguageIdPrefix = "lang:";

inline constexpr std::string_view kSignInLabel = "Đăng nhập Google (Speak / Text)…";
inline constexpr std::string_view kLanguagesText = "Ngôn ngữ Speak / Text";
inline constexpr std::string_view kKeepLanguageText = "Giữ ngôn ngữ gốc";
// The toast's title when a sign-out could not remove the account file; its text says why.
inline constexpr std::string_view kSignOutFailedTitle = "Đăng xuất không thành công";

// "Đăng xuất {user}" with someone signed in, else the sign-in label.
std::string account_menu_label(const std::optional<std::string>& signed_in_user);

struct AccountMenu {
  struct LanguageItem {
    std::optional<std::string> code;  // none: keep the source language
    std::string id;                   // its menu id, "lang:" followed by the code
  };
  std::vector<LanguageItem> lang_items;  // menu order: keep first, then the 21 languages
  std::string account_item;
  std::string usage_item;
};

// The menu's three entries, top to bottom, and the AccountMenu that refers to them. The language
// marked is `stored` (none: "Giữ ngôn ngữ gốc"); the usage line starts empty.
std::pair<std::vector<desktop::MenuEntry>, AccountMenu> make_account_menu(std::string account_label,
                                                                          const std::optional<std::string>& stored);

// Every language item with its mark, in menu order: only the one of the language `stored` (none:
// "Giữ ngôn ngữ gốc") is on.
std::vector<std::pair<std::string, desktop::CheckState>> language_marks(const AccountMenu& menu,
                                                                        const std::optional<std::string>& stored);

// The set-once home of AccountMenu.
class AccountMenuCell {
 public:
  // Stores `menu` when nothing is stored yet; otherwise drops it and returns false.
  bool set(AccountMenu menu);
  // Null until set.
  const AccountMenu* get() const;

 private:
  std::once_flag once_;
  AccountMenu value_;                // written once inside call_once, read-only afterwards
  std::atomic<bool> stored_{false};  // publishes value_ to readers on other threads
};

}  // namespace kov::app
