#include "account/account_menu.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace kov::app {
namespace {

using desktop::MenuEntry;

TEST(AccountMenuLabel, SignInOrSignOutNamingTheUser) {
  EXPECT_EQ(account_menu_label(std::nullopt), "Đăng nhập Google (Speak / Text)…");
  EXPECT_EQ(account_menu_label("u123"), "Đăng xuất u123");
  EXPECT_EQ(account_menu_label(""), "Đăng xuất ");
}

TEST(AccountMenuEntries, AccountUsageAndTheLanguagesWithTheStoredOneMarked) {
  const auto [entries, menu] = make_account_menu("Đăng xuất u", "ja");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].kind, MenuEntry::Kind::Item);
  EXPECT_EQ(entries[0].id, "account");
  EXPECT_EQ(entries[0].text, "Đăng xuất u");
  EXPECT_TRUE(entries[0].enabled);
  EXPECT_EQ(entries[1].kind, MenuEntry::Kind::Item);
  EXPECT_EQ(entries[1].id, "usage");
  EXPECT_EQ(entries[1].text, "");
  EXPECT_FALSE(entries[1].enabled);
  EXPECT_EQ(entries[2].kind, MenuEntry::Kind::Submenu);
  EXPECT_EQ(entries[2].id, "languages");
  EXPECT_EQ(entries[2].text, "Ngôn ngữ Speak / Text");

  const auto& langs = entries[2].children;
  ASSERT_EQ(langs.size(), 22u);
  EXPECT_EQ(langs[0].id, "lang:");
  EXPECT_EQ(langs[0].text, "Giữ ngôn ngữ gốc");
  EXPECT_EQ(langs[1].id, "lang:vi");
  EXPECT_EQ(langs[1].text, "Vietnamese");
  EXPECT_EQ(langs[21].id, "lang:ar");
  EXPECT_EQ(langs[21].text, "Arabic");
  for (const auto& l : langs) {
    EXPECT_EQ(l.kind, MenuEntry::Kind::Check);
    EXPECT_TRUE(l.enabled);
    EXPECT_EQ(l.checked, l.id == "lang:ja") << l.id;
  }

  ASSERT_EQ(menu.lang_items.size(), 22u);
  EXPECT_EQ(menu.lang_items[0].code, std::nullopt);
  EXPECT_EQ(menu.lang_items[0].id, "lang:");
  EXPECT_EQ(menu.lang_items[4].code, "ja");
  EXPECT_EQ(menu.lang_items[4].id, "lang:ja");
  EXPECT_EQ(menu.account_item, "account");
  EXPECT_EQ(menu.usage_item, "usage");
}

TEST(AccountMenuEntries, NothingStoredMarksKeepTheSourceLanguage) {
  const auto [entries, menu] = make_account_menu("x", std::nullopt);
  for (const auto& l : entries[2].children) EXPECT_EQ(l.checked, l.id == "lang:") << l.id;
}

TEST(LanguageMarks, OnlyTheStoredLanguageIsMarked) {
  const auto menu = make_account_menu("x", std::nullopt).second;
  struct Row {
    std::optional<std::string> stored;
    std::string marked;
  };
  const Row rows[] = {{std::nullopt, "lang:"}, {"ja", "lang:ja"}, {"ar", "lang:ar"}};
  for (const auto& r : rows) {
    const auto marks = language_marks(menu, r.stored);
    ASSERT_EQ(marks.size(), 22u);
    for (const auto& [id, on] : marks)
      EXPECT_EQ(on == desktop::CheckState::Checked, id == r.marked) << r.marked << " " << id;
  }
}

TEST(AccountMenuCell, KeepsTheFirstValueOnly) {
  AccountMenuCell cell;
  EXPECT_EQ(cell.get(), nullptr);
  AccountMenu first;
  first.account_item = "first";
  AccountMenu second;
  second.account_item = "second";
  EXPECT_TRUE(cell.set(first));
  EXPECT_FALSE(cell.set(second));
  ASSERT_NE(cell.get(), nullptr);
  EXPECT_EQ(cell.get()->account_item, "first");
  // Readers on other threads see the stored value once it is there.
  std::string seen;
  std::thread([&] { seen = cell.get() ? cell.get()->account_item : ""; }).join();
  EXPECT_EQ(seen, "first");
}

}  // namespace
}  // namespace kov::app
