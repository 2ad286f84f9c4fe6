#include "links/scheme_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>

#include "env_table.hpp"
#include "other_user.hpp"
#include "test_support.hpp"

namespace kov::app {
namespace {

namespace fs = std::filesystem;

std::expected<void, std::string> register_in(const fs::path& home) {
  return desktop::register_url_scheme("kovconvert", "Kov Convert", "/opt/kov/kov_convert",
                                      scheme_files(test::env_of({{"HOME", home.string()}})));
}

// Read here, not with test_support's read_file: this binary also links tests whose read_file of
// the same name and arguments gives an optional.
std::string contents_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

const std::string kEntryName = "kovconvert-handler.desktop";
const std::string kDefault = "x-scheme-handler/kovconvert=kovconvert-handler.desktop;";

// Under umask 022 the folders it makes are the user's alone, and both files are written whole
// through a temporary of their own, leaving no other entry beside them.
TEST(SchemeFiles, AFreshHomeGetsPrivateFoldersAndBothFiles) {
  test::TempDir home;
  const mode_t old = ::umask(022);
  const auto r = register_in(home.path());
  ::umask(old);
  ASSERT_TRUE(r) << r.error();
  const fs::path apps = home / ".local/share/applications";
  EXPECT_EQ(contents_of(apps / kEntryName),
            desktop::desktop_entry_text("Kov Convert", "/opt/kov/kov_convert", "kovconvert"));
  EXPECT_EQ(contents_of(home / ".config/mimeapps.list"), "[Default Applications]\n" + kDefault + "\n");
  for (const char* made : {".config", ".local", ".local/share", ".local/share/applications"})
    EXPECT_EQ(mode_of(home / made), 0700u) << made;
  auto names = test::names_in(apps);
  names.erase("mimeinfo.cache");  // update-desktop-database's, when it is installed
  EXPECT_EQ(names, std::set<std::string>{kEntryName});
  EXPECT_EQ(test::names_in(home / ".config"), std::set<std::string>{"mimeapps.list"});
}

// What may be planted where the files go: nothing is written through a link (xdg-mime's own
// temporary "mimeapps.list.new" included, a name this program never opens), a list that cannot be
// read is left as it is with the reason, and a folder of another user's gets nothing.
TEST(SchemeFiles, PlantedEntriesAreNeverWrittenThrough) {
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* what;
    std::function<void(const fs::path& home, const fs::path& victim)> plant;
    std::optional<std::string> refusal;  // the end of the error, none: registered
    bool needs_another_user = false;
    bool list_read_through_link = false;  // the victim's lines are the list's own
  };
  const auto give_away = [](const fs::path& p) {
    ASSERT_EQ(::lchown(p.c_str(), test::kOtherUid, test::kOtherUid), 0) << p;
  };
  const Case cases[] = {
      {"a link as xdg-mime's temporary",
       [](const fs::path& home, const fs::path& victim) {
         fs::create_directories(home / ".config");
         fs::create_symlink(victim, home / ".config/mimeapps.list.new");
       },
       std::nullopt},
      {"a link as the desktop entry",
       [](const fs::path& home, const fs::path& victim) {
         fs::create_directories(home / ".local/share/applications");
         fs::create_symlink(victim, home / ".local/share/applications" / kEntryName);
       },
       std::nullopt},
      {"the user's own link as mimeapps.list (dotfiles kept elsewhere): read through, replaced by a file",
       [](const fs::path& home, const fs::path& victim) {
         fs::create_directories(home / ".config");
         fs::create_symlink(victim, home / ".config/mimeapps.list");
       },
       std::nullopt, false, true},
      {"another user's link as mimeapps.list",
       [&](const fs::path& home, const fs::path& victim) {
         fs::create_directories(home / ".config");
         fs::create_symlink(victim, home / ".config/mimeapps.list");
         give_away(home / ".config/mimeapps.list");
       },
       "/.config/mimeapps.list is a link", true},
      {"the user's own link to another user's file as mimeapps.list",
       [&](const fs::path& home, const fs::path& victim) {
         give_away(victim);
         fs::create_directories(home / ".config");
         fs::create_symlink(victim, home / ".config/mimeapps.list");
       },
       "/.config/mimeapps.list is not this user's own", true},
      {"a FIFO as mimeapps.list",
       [](const fs::path& home, const fs::path&) {
         fs::create_directories(home / ".config");
         ASSERT_EQ(::mkfifo((home / ".config/mimeapps.list").c_str(), 0600), 0);
       },
       "/.config/mimeapps.list is not a regular file"},
      {"another user's applications folder",
       [&](const fs::path& home, const fs::path&) {
         fs::create_directories(home / ".local/share/applications");
         ::chmod((home / ".local/share/applications").c_str(), 0777);
         give_away(home / ".local/share/applications");
       },
       "/.local/share/applications is not this user's own", true},
      {"another user's link in place of the applications folder",
       [&](const fs::path& home, const fs::path&) {
         fs::create_directories(home / "elsewhere");
         fs::create_directories(home / ".local/share");
         fs::create_symlink(home / "elsewhere", home / ".local/share/applications");
         give_away(home / ".local/share/applications");
       },
       "/.local/share/applications is not this user's own", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_another_user && !root) continue;
    test::TempDir home;
    const fs::path victim = home / "victim";
    test::write_file(victim, "untouched");
    c.plant(home.path(), victim);
    const auto r = register_in(home.path());
    if (c.refusal) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().ends_with(*c.refusal)) << r.error();
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_FALSE(fs::is_symlink(home / ".config/mimeapps.list"));
      if (c.list_read_through_link) {
        EXPECT_TRUE(contents_of(home / ".config/mimeapps.list").starts_with("untouched\n"));
      }
      EXPECT_NE(contents_of(home / ".config/mimeapps.list").find(kDefault), std::string::npos);
    }
    EXPECT_EQ(contents_of(victim), "untouched");
    if (fs::exists(home / "elsewhere")) {
      EXPECT_TRUE(fs::is_empty(home / "elsewhere"));
    }
  }
}

}  // namespace
}  // namespace kov::app
