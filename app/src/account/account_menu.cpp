/*
 * Builds the tray's account entries with the AccountMenu record of their ids, and derives language
 * check marks from the stored language. The record goes into an AccountMenuCell once, and later
 * refreshes pass it to language_marks.
 */
#include "account/account_menu.hpp"

#include "kov/core/actions.hpp"

namespace kov::app {

using namespace kov::core;

namespace {

desktop::CheckState mark(bool on) { return on ? desktop::CheckState::Checked : desktop::CheckState::Unchecked; }

}  // namespace

std::string account_menu_label(const std::optional<std::string>& signed_in_user) {
  if (!signed_in_user) return std::string(kSignInLabel);
  return "Đăng xuất " + *signed_in_user;
}

std::pair<std::vector<desktop::MenuEntry>, AccountMenu> make_account_menu(std::string account_label,
                                                                          const std::optional<std::string>& stored) {
  using desktop::MenuEntry;
  AccountMenu menu;
  menu.account_item = std::string(kAccountItemId);
  menu.usage_item = std::string(kUsageItemId);

  std::vector<MenuEntry> languages;
  const std::string keep_id(kLanguageIdPrefix);
  // The keep entry's id is the bare prefix "lang:" and its code is none; it is checked only when
  // nothing is stored.
  languages.push_back(MenuEntry::check(keep_id, std::string(kKeepLanguageText), mark(!stored)));
  menu.lang_items.push_back({std::nullopt, keep_id});
  for (const auto& language : speech_languages()) {
    std::string id = keep_id + std::string(language.code);
    // A code "xx" gets the id "lang:xx"; an empty stored value never equals a code, so with
    // nothing stored only the keep entry is checked.
    languages.push_back(MenuEntry::check(id, std::string(language.name), mark(stored == language.code)));
    menu.lang_items.push_back({std::string(language.code), std::move(id)});
  }

  std::vector<MenuEntry> entries;
  entries.push_back(MenuEntry::item(menu.account_item, std::move(account_label)));
  entries.push_back(MenuEntry::item(menu.usage_item, "", desktop::ItemState::Disabled));
  entries.push_back(
      MenuEntry::submenu(std::string(kLanguagesMenuId), std::string(kLanguagesText), std::move(languages)));
  return {std::move(entries), std::move(menu)};
}

std::vector<std::pair<std::string, desktop::CheckState>> language_marks(const AccountMenu& menu,
                                                                        const std::optional<std::string>& stored) {
  std::vector<std::pair<std::string, desktop::CheckState>> marks;
  // Two empty optionals compare equal, so the keep item is on when nothing is stored; a stored
  // code missing from the list leaves every item off.
  for (const auto& item : menu.lang_items) marks.emplace_back(item.id, mark(item.code == stored));
  return marks;
}

bool AccountMenuCell::set(AccountMenu menu) {
  bool stored = false;
  std::call_once(once_, [&] {
    value_ = std::move(menu);
    // call_once runs this body for the first caller only; the release store comes after value_ is
    // written, so get's acquire load never sees a half-built menu.
    stored_.store(true, std::memory_order_release);
    stored = true;
  });
  return stored;
}

const AccountMenu* AccountMenuCell::get() const { return stored_.load(std::memory_order_acquire) ? &value_ : nullptr; }

}  // namespace kov::app
