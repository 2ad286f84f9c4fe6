/*
 * Tests the record of an update install attempt and the lookup of the installer's exit code. Each
 * test builds an environment from a temporary HOME and passes it to the functions under test, so
 * the record lives in that home's .config/kov-convert. The files on disk are then read or planted
 * directly to check what load, save and forget do. The cases cover malformed JSON, FIFOs, links
 * and a folder owned by another user, each of which must read as no record.
 */
#include "updater/install_attempt.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "other_user.hpp"
#include "test_support.hpp"
#include "updater/update_switch.hpp"
#include "updater_test_support.hpp"

namespace kov::app {
namespace {

TEST(InstallAttempt, IsKeptInTheDataFolder) {
  test::TempDir home;
  const auto env = test::env_of({{"HOME", home.path().string()}});
  EXPECT_FALSE(load_install_attempt(env));
  // The fields are version, a time in milliseconds and whether the attempt was reported, written
  // as "version", "at" and "reported" in the file, as the broken cases show.
  const InstallAttempt attempt{"0.2.0", 1'700'000'000'123, false};
  ASSERT_TRUE(save_install_attempt(attempt, env));
  EXPECT_EQ(load_install_attempt(env), attempt);
  EXPECT_EQ(test::names_in(home / ".config/kov-convert"), std::set<std::string>{"update-attempt"});
  ASSERT_TRUE(save_install_attempt({"0.2.0", 1'700'000'000'123, true}, env));
  EXPECT_TRUE(load_install_attempt(env)->reported);

  // Each of these loads as none: empty text, JSON cut short, a negative time, a numeric version
  // and a missing "reported".
  for (const char* broken : {"", "{", R"({"version":"0.2.0","at":-1,"reported":false})",
                             R"({"version":2,"at":1,"reported":false})", R"({"version":"0.2.0","at":1})"}) {
    test::write_file(home / ".config/kov-convert/update-attempt", broken);
    EXPECT_FALSE(load_install_attempt(env)) << broken;
  }
  forget_install_attempt(env);
  EXPECT_FALSE(load_install_attempt(env));
  // Without a data folder nothing is kept, and the caller is told.
  EXPECT_EQ(save_install_attempt(attempt, test::env_of({})).error(),
            "there is no data folder (neither LOCALAPPDATA nor HOME is set)");
  EXPECT_FALSE(load_install_attempt(test::env_of({})));
}

// A FIFO or a link under the record's or the installer log's name is no record: read at once as
// none, never waiting for a writer, and the next attempt is kept all the same.
TEST(InstallAttempt, AFifoOrALinkIsNoRecord) {
  test::TempDir home;
  const auto env = test::env_of({{"HOME", home.path().string()}});
  const auto folder = home / ".config/kov-convert";
  std::filesystem::create_directories(folder);
  // Opening a FIFO for reading normally blocks until a writer appears, so these loads return at
  // all only if the FIFO is refused without waiting.
  ASSERT_EQ(::mkfifo((folder / "update-attempt").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((folder / "kovconvert.log").c_str(), 0600), 0);
  EXPECT_FALSE(load_install_attempt(env));
  EXPECT_FALSE(installer_exit_code(installer_log_path(env), 0));
  const InstallAttempt attempt{"0.2.0", 1'700'000'000'123, false};
  ASSERT_TRUE(save_install_attempt(attempt, env));
  EXPECT_EQ(load_install_attempt(env), attempt);

  test::write_file(home / "elsewhere", R"({"version":"9.0.0","at":1,"reported":false})");
  std::filesystem::remove(folder / "update-attempt");
  // The link points at a well-formed record that names another version, so reading none shows the
  // link itself is refused.
  std::filesystem::create_symlink(home / "elsewhere", folder / "update-attempt");
  EXPECT_FALSE(load_install_attempt(env));
}

// A data folder of another user's holds no record and no installer log of ours: what they wrote
// there is never read, and nothing of ours is written into it.
TEST(InstallAttempt, AnotherUsersDataFolderIsNotRead) {
  // chown to another user needs root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of another user's";
  test::TempDir home;
  const auto env = test::env_of({{"HOME", home.path().string()}});
  const auto folder = home / ".config/kov-convert";
  test::write_file(folder / "update-attempt", R"({"version":"9.0.0","at":1,"reported":false})");
  test::write_file(folder / "kovconvert.log", "1000 update: installer exited 3\n");
  for (const auto& p : {folder, folder / "update-attempt", folder / "kovconvert.log"})
    ASSERT_EQ(::chown(p.c_str(), test::kOtherUid, test::kOtherUid), 0);
  // With mode 0777 the folder is writable by anyone, so the refusal below can come only from its
  // owner, not from its permissions.
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  EXPECT_FALSE(load_install_attempt(env));
  EXPECT_FALSE(installer_exit_code(installer_log_path(env), 0));
  // The save is refused, and the next two checks show nothing was added to the folder or changed
  // in the existing record.
  EXPECT_EQ(save_install_attempt({"0.2.0", 1, false}, env).error(), folder.string() + " is not this user's own");
  EXPECT_EQ(test::names_in(folder), (std::set<std::string>{"kovconvert.log", "update-attempt"}));
  EXPECT_EQ(test::read_file(folder / "update-attempt"), R"({"version":"9.0.0","at":1,"reported":false})");
}

// The log lines start with a time, and the attempt time here is 1000, so a line stamped 1000
// counts and one stamped 999 does not.
TEST(InstallAttempt, TheExitCodeIsTheNewestInstallerLineSinceTheAttempt) {
  test::TempDir dir;
  const auto log = dir / "kovconvert.log";
  const struct {
    const char* what;
    std::string text;
    std::optional<std::string> code;
  } cases[] = {
      {"one line", "1000 update: installer exited 3\n", "3"},
      {"the newest of several", "1000 update: installer exited 3\n1500 sign-in: ok\n2000 update: installer exited 7\n",
       "7"},
      {"a negative code", "1000 update: installer exited -1\n", "-1"},
      {"only lines before the attempt", "999 update: installer exited 3\n", std::nullopt},
      {"no such line", "1000 update: installing 0.2.0\n", std::nullopt},
      {"not a number", "1000 update: installer exited x\n", std::nullopt},
      {"a line break escaped into another line", "1000 job failed: x: a\\n1001 update: installer exited 9\n",
       std::nullopt},
      {"no final line feed", "1000 update: installer exited 4", "4"},
  };
  for (const auto& c : cases) {
    test::write_file(log, c.text);
    // In the escaped case the text "1001 update:" follows a literal backslash-n, so it stays
    // inside the line that starts "1000 job failed" and yields no code.
    EXPECT_EQ(installer_exit_code(log, 1000), c.code) << c.what;
  }
  // A missing file and an empty path both give no code.
  EXPECT_FALSE(installer_exit_code(dir / "missing.log", 0));
  EXPECT_FALSE(installer_exit_code({}, 0));
}

}  // namespace
}  // namespace kov::app
