#include "kov/engines/user_places.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include "kov/engines/engine_env.hpp"
#include "test_support.hpp"

namespace kov::engines {
namespace {

namespace fs = std::filesystem;
using Vars = std::map<std::string, std::string>;

EnvLookup env_of(Vars vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Which variable names each place, in order of precedence; a variable set to the empty text counts
// as set, except TMPDIR and HOME (an empty or relative HOME names nothing, not the working folder).
TEST(UserPlaces, EachPlaceFollowsItsVariablesInOrder) {
  for (const Vars& vars :
       {Vars{}, Vars{{"HOME", ""}}, Vars{{"HOME", "h"}}, Vars{{"HOME", "./h"}}, Vars{{"HOME", "~/h"}}}) {
    SCOPED_TRACE(vars.empty() ? "nothing set" : "HOME=" + vars.begin()->second);
    const UserPlaces none = user_places(env_of(vars));
    EXPECT_EQ(none.log_folder, std::nullopt);
    EXPECT_EQ(none.data_folder, std::nullopt);
    EXPECT_EQ(none.speech_language_file, std::nullopt);
    EXPECT_EQ(none.account_folder, std::nullopt);
    EXPECT_EQ(none.downloads_home, std::nullopt);
    EXPECT_EQ(none.tools_install_folder, std::nullopt);
    EXPECT_EQ(none.applications_folder, std::nullopt);
    EXPECT_EQ(none.mimeapps_folder, std::nullopt);
    EXPECT_EQ(none.search_path, std::nullopt);
    EXPECT_EQ(none.scratch_root, fs::path("/tmp"));
  }

  const UserPlaces home = user_places(env_of({{"HOME", "/h"}, {"TMPDIR", ""}, {"XDG_CONFIG_HOME", "rel"}}));
  EXPECT_EQ(home.log_folder, fs::path("/h/.local/state/kov-convert"));
  EXPECT_EQ(home.data_folder, fs::path("/h/.config/kov-convert"));
  EXPECT_EQ(home.speech_language_file, fs::path("/h/.config/kov-convert/speech-language"));
  EXPECT_EQ(home.account_folder, fs::path("rel/kov-convert"));
  EXPECT_EQ(home.downloads_home, fs::path("/h"));
  EXPECT_EQ(home.desktop_config_folder, std::nullopt);  // only an absolute XDG_CONFIG_HOME
  EXPECT_EQ(home.tools_install_folder, fs::path("/h/.local/share/kov-convert/tools"));
  EXPECT_EQ(home.applications_folder, fs::path("/h/.local/share/applications"));
  EXPECT_EQ(home.mimeapps_folder, fs::path("/h/.config"));  // only an absolute XDG_CONFIG_HOME
  EXPECT_EQ(home.scratch_root, fs::path("/tmp"));

  const UserPlaces all = user_places(env_of({{"HOME", "/h"},
                                             {"LOCALAPPDATA", "/l"},
                                             {"APPDATA", ""},
                                             {"USERPROFILE", "/u"},
                                             {"XDG_CONFIG_HOME", "/x"},
                                             {"XDG_DATA_HOME", "/d"},
                                             {"KOV_TOOLS_DIR", "/k"},
                                             {"PATH", "/bin:/usr/bin"},
                                             {"TMPDIR", "/t"}}));
  EXPECT_EQ(all.log_folder, fs::path("/l/KovConvert"));
  EXPECT_EQ(all.data_folder, fs::path("/l/KovConvert"));
  EXPECT_EQ(all.speech_language_file, fs::path("KovConvert/speech-language"));
  EXPECT_EQ(all.account_folder, fs::path("KovConvert"));
  EXPECT_EQ(all.downloads_home, fs::path("/u"));
  EXPECT_EQ(all.desktop_config_folder, fs::path("/x"));
  EXPECT_EQ(all.tools_dir, fs::path("/k"));
  EXPECT_EQ(all.tools_install_folder, fs::path("/l/KovConvert/tools"));
  EXPECT_EQ(all.applications_folder, fs::path("/d/applications"));
  EXPECT_EQ(all.mimeapps_folder, fs::path("/x"));
  EXPECT_EQ(all.search_path, "/bin:/usr/bin");
  EXPECT_EQ(all.scratch_root, fs::path("/t"));
}

// The engines' environment is built from the places it is given, not from the process's.
TEST(UserPlaces, TheEnginesEnvironmentComesFromThePlacesGiven) {
  const EngineEnv env =
      make_engine_env(env_of({{"HOME", "/nowhere-home"}, {"PATH", "/p1:/p2"}, {"TMPDIR", "/nowhere-tmp"}}));
  EXPECT_EQ(env.downloads_dir, fs::path("/nowhere-home/Downloads"));
  EXPECT_EQ(env.scratch_root, fs::path("/nowhere-tmp"));
  EXPECT_EQ(env.tools.install_dir, fs::path("/nowhere-home/.local/share/kov-convert/tools"));
  ASSERT_GE(env.tools.dirs.size(), 2u);
  EXPECT_EQ(env.tools.dirs[env.tools.dirs.size() - 2], fs::path("/p1"));
  EXPECT_EQ(env.tools.dirs.back(), fs::path("/p2"));
}

// Where the program starts, the table reads the process's own environment.
TEST(UserPlaces, TheProcessEnvironmentIsReadAtTheEdge) {
  {
    const test::ScopedEnv tmpdir("TMPDIR", "/process-tmp");
    EXPECT_EQ(user_places(process_env).scratch_root, fs::path("/process-tmp"));
    EXPECT_EQ(make_engine_env(process_env).scratch_root, fs::path("/process-tmp"));
  }
  const test::ScopedEnv tmpdir("TMPDIR", "");
  EXPECT_EQ(user_places(process_env).scratch_root, fs::path("/tmp"));
}

// At the program's edge a HOME that names no folder of this user's gives way to the user database's
// home (which toolkit, web engine and tools then read too): unset, empty, relative, not a folder,
// or another user's (root started with their HOME). The refusals are said; an unset or empty HOME
// is simply filled in, and a home of this user's, or one still to be made, is kept.
TEST(UserPlaces, TheProcessHomeIsSettledAtTheEdge) {
  const passwd* entry = ::getpwuid(::geteuid());
  ASSERT_NE(entry, nullptr);
  const std::string database(entry->pw_dir);
  if (!database.starts_with('/') || ::access(database.c_str(), F_OK) != 0) GTEST_SKIP() << "no home in the database";
  test::TempDir dir;
  fs::create_directories(dir / "own");
  test::write_file(dir / "file", "not a folder");
  fs::create_directories(dir / "theirs");
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown((dir / "theirs").c_str(), 65534, 65534), 0);
  }
  const std::string instead = ": the user database's home " + database + " is used instead";
  struct Case {
    std::optional<std::string> home;
    std::optional<std::string> after;  // none: the database's
    std::optional<std::string> said;
  };
  const std::vector<Case> cases = {
      {(dir / "own").string(), (dir / "own").string(), std::nullopt},
      {(dir / "to-be-made").string(), (dir / "to-be-made").string(), std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"relative", std::nullopt, "HOME relative is not an absolute path" + instead},
      {"./x", std::nullopt, "HOME ./x is not an absolute path" + instead},
      {(dir / "file").string(), std::nullopt, "HOME " + (dir / "file").string() + " is not a folder" + instead},
  };
  std::vector<Case> all = cases;
  if (root)
    all.push_back({(dir / "theirs").string(), std::nullopt,
                   "HOME " + (dir / "theirs").string() + " is not this user's own" + instead});
  for (const Case& c : all) {
    SCOPED_TRACE(c.home.value_or("(unset)"));
    const test::ScopedEnv home("HOME", c.home);
    EXPECT_EQ(settle_home_variable(), c.said);
    const char* now = std::getenv("HOME");
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(std::string(now), c.after.value_or(database));
  }
}

}  // namespace
}  // namespace kov::engines
