/*
 * Tests where the updater keeps per-user data and how an empty marker file in that folder switches
 * automatic updating off. app_data_dir picks the folder from an environment table, and
 * installer_log_path names the log inside it. auto_update_enabled reports on unless something
 * stands under the marker's name in a folder this user owns. set_auto_update creates or removes
 * that marker and returns an error text when it declines. Each test builds its own temporary home
 * folder.
 */
#include "updater/update_switch.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "updater_test_support.hpp"

namespace kov::app {
namespace {

namespace fs = std::filesystem;
using test::env_of;

TEST(UpdateSwitch, DataFolderAndInstallerLog) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<fs::path> folder;
  };
  // LOCALAPPDATA wins over HOME even when empty, which gives a relative folder. Without it, the
  // folder sits under HOME/.config and XDG_CONFIG_HOME is ignored. When no folder results, the log
  // path is the empty path.
  const std::vector<Case> cases = {
      {{{"LOCALAPPDATA", "/l"}, {"HOME", "/h"}}, fs::path("/l/KovConvert")},
      {{{"LOCALAPPDATA", ""}, {"HOME", "/h"}}, fs::path("KovConvert")},
      {{{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/x"}}, fs::path("/h/.config/kov-convert")},
      {{{"HOME", ""}}, std::nullopt},  // an empty HOME names no folder
      {{{"XDG_CONFIG_HOME", "/x"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto env = env_of(c.env);
    EXPECT_EQ(app_data_dir(env), c.folder);
    EXPECT_EQ(installer_log_path(env), c.folder ? *c.folder / "kovconvert.log" : fs::path());
  }
}

TEST(UpdateSwitch, MarkerFileSwitchesOffAndOn) {
  test::TempDir home;
  const auto env = env_of({{"HOME", home.path().string()}});
  const auto marker = home / ".config/kov-convert/auto-update-off";
  EXPECT_TRUE(auto_update_enabled(env));

  // A umask of 022 would leave new folders readable by others, yet the check below demands
  // owner-only permissions. The previous mask is restored straight after the call.
  const mode_t umask = ::umask(022);
  EXPECT_TRUE(set_auto_update(false, env));  // makes the missing folders, the user's alone whatever the umask
  ::umask(umask);
  ASSERT_TRUE(fs::is_regular_file(marker));
  for (const auto& made : {home / ".config", home / ".config/kov-convert"})
    EXPECT_EQ(fs::status(made).permissions(), fs::perms::owner_all) << made;
  // The marker is created empty. Switching off again truncates whatever it held.
  EXPECT_EQ(fs::file_size(marker), 0u);
  EXPECT_FALSE(auto_update_enabled(env));

  // Off again empties a marker that holds something; its presence alone matters.
  test::write_file(marker, "x");
  EXPECT_TRUE(set_auto_update(false, env));
  EXPECT_EQ(fs::file_size(marker), 0u);

  EXPECT_TRUE(set_auto_update(true, env));
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_TRUE(auto_update_enabled(env));
  EXPECT_TRUE(set_auto_update(true, env));  // nothing to delete: nothing to say
  EXPECT_TRUE(auto_update_enabled(env));
}

TEST(UpdateSwitch, AFolderNamedLikeTheMarkerStaysAndKeepsUpdatingOff) {
  test::TempDir home;
  const auto env = env_of({{"HOME", home.path().string()}});
  const auto marker = home / ".config/kov-convert/auto-update-off";
  fs::create_directories(marker);
  EXPECT_FALSE(auto_update_enabled(env));
  // Switching on refuses to delete a folder standing under the marker's name and says so, so
  // updating stays off.
  EXPECT_EQ(set_auto_update(true, env).error(), marker.string() + " is a folder");
  EXPECT_TRUE(fs::is_directory(marker));
  EXPECT_FALSE(auto_update_enabled(env));
}

// The marker is written only into the user's own data folder and never through a link: a link
// planted under its name still switches updating off, but what it leads to is never touched.
TEST(UpdateSwitch, AMarkerLinkIsNeverWrittenThrough) {
  test::TempDir home;
  const auto env = env_of({{"HOME", home.path().string()}});
  const auto marker = home / ".config/kov-convert/auto-update-off";
  test::write_file(home / "victim", "untouched");
  fs::create_directories(marker.parent_path());
  // A symlink in the marker's place counts as the marker being there already. Its target is never
  // written, and switching on removes only the link.
  fs::create_symlink(home / "victim", marker);
  EXPECT_TRUE(set_auto_update(false, env));  // off already: the link counts
  EXPECT_EQ(test::read_file(home / "victim"), "untouched");
  EXPECT_FALSE(auto_update_enabled(env));
  EXPECT_TRUE(set_auto_update(true, env));
  EXPECT_FALSE(fs::exists(fs::symlink_status(marker)));
  EXPECT_EQ(test::read_file(home / "victim"), "untouched");
}

TEST(UpdateSwitch, AnotherUsersDataFolderIsNotOurs) {
  // Handing the folder to another owner needs root, so the test skips otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of another user";
  test::TempDir home;
  const auto env = env_of({{"HOME", home.path().string()}});
  const auto folder = home / ".config/kov-convert";
  fs::create_directories(folder);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  // Switching off in another owner's folder is refused before anything is written. A marker that
  // owner places there is ignored, so updating stays on.
  EXPECT_EQ(set_auto_update(false, env).error(), folder.string() + " is not this user's own");
  EXPECT_TRUE(fs::is_empty(folder));
  test::write_file(folder / "auto-update-off", "");  // planted by its owner
  EXPECT_TRUE(auto_update_enabled(env)) << "their marker is not ours";
}

TEST(UpdateSwitch, WithoutADataFolderUpdatingStaysOn) {
  const auto env = env_of({});
  // Without LOCALAPPDATA or HOME there is nowhere to record the choice, so switching off fails
  // with this text.
  EXPECT_EQ(set_auto_update(false, env).error(), "there is no folder for it (neither LOCALAPPDATA nor HOME is set)");
  EXPECT_TRUE(auto_update_enabled(env));
}

TEST(UpdateSwitch, AFolderThatCannotBeMadeIsReported) {
  test::TempDir home;
  // A plain file where the .config folder must go makes folder creation fail, so the call returns
  // an error and updating stays on.
  test::write_file(home / ".config", "a file where the folder should be");
  const auto env = env_of({{"HOME", home.path().string()}});
  EXPECT_FALSE(set_auto_update(false, env));
  EXPECT_TRUE(auto_update_enabled(env));
}

}  // namespace
}  // namespace kov::app
