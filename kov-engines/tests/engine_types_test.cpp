#include <gtest/gtest.h>

#include "base/downloads_place.hpp"
#include "kov/engines/engine_env.hpp"
#include "kov/engines/engine_error.hpp"
#include "kov/engines/engine_types.hpp"
#include "test_support.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

using test::ScopedEnv;

TEST(EngineError, DisplayTexts) {
  struct Case {
    EngineError error;
    const char* shown;
  };
  const Case cases[] = {
      {EngineError::not_found("ffmpeg"), "ffmpeg not found"},
      {EngineError::unreadable("photo.heic"), "Can't read photo.heic"},
      {EngineError::message("Nothing to zip"), "Nothing to zip"},
      {EngineError::failed("checksum mismatch"), "Conversion failed: checksum mismatch"},
      {EngineError::cancelled(), "Cancelled"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.shown);
}

TEST(EngineError, SystemErrorsBecomeFailedWithTheSystemText) {
  const EngineError e = failed_from_errno(ENOENT);
  EXPECT_EQ(e.kind, EngineError::Kind::Failed);
  EXPECT_EQ(e.display(), "Conversion failed: No such file or directory");
  EXPECT_EQ(failed_from(std::make_error_code(std::errc::permission_denied)).text, "Permission denied");
}

TEST(EngineError, UnreadableNamesTheFileOnly) {
  EXPECT_EQ(unreadable_error("/x/photo.png").display(), "Can't read photo.png");
  EXPECT_EQ(unreadable_error("/").text, "");
  EXPECT_EQ(unreadable_error("/x/bad\xff.png").text, "bad\xEF\xBF\xBD.png");
}

TEST(EngineError, UnsupportedNamesTheActionAndTheFile) {
  const Action background{act::AddBackground{}};
  const Action to_jpg{act::Convert{Format::Jpg}};
  const Action compress{act::Compress{}};
  EXPECT_EQ(unsupported_error(background, "/x/photo.png"),
            EngineError::message("Add Background isn't supported for photo.png"));
  EXPECT_EQ(unsupported_error(to_jpg, "/x/a.doc").display(), "JPG isn't supported for a.doc");
  EXPECT_EQ(unsupported_error(compress, "/").display(), "Compress isn't supported for ");
}

TEST(CancelFlag, CopiesShareOneFlagThatStaysSet) {
  const CancelFlag flag;
  const CancelFlag copy = flag;  // NOLINT: the copy is the point
  EXPECT_FALSE(copy.is_set());
  flag.set();
  EXPECT_TRUE(copy.is_set());
  EXPECT_FALSE(CancelFlag{}.is_set());
}

TEST(ActionEquality, IsStructural) {
  struct Case {
    Action a, b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {act::Convert{Format::Jpg}, act::Convert{Format::Jpg}, true},
      {act::Convert{Format::Jpg}, act::Convert{Format::Png}, false},
      {act::CompressForSharing{1}, act::CompressForSharing{2}, false},
      {act::Crop{}, act::Crop{CropRect{0, 0, 1, 1}}, false},
      {act::Transcribe{"en"}, act::Transcribe{"en"}, true},
      {act::Transcribe{"en"}, act::Transcribe{}, false},
      {act::Zip{}, act::Compress{}, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].a == cases[i].b, cases[i].equal) << "case " << i;
  }
}

TEST(MakeEngineEnv, DownloadsFolderFollowsUserprofileThenHome) {
  struct Case {
    std::optional<std::string> userprofile;
    std::optional<std::string> home;
    std::filesystem::path downloads;
  };
  const Case cases[] = {
      {"/u/profile", "/home/me", "/u/profile/Downloads"},
      {std::nullopt, "/home/me", "/home/me/Downloads"},
      {"", "/home/me", "Downloads"},  // set but empty still wins over HOME
      {std::nullopt, std::nullopt, "Downloads"},
  };
  ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  for (const auto& c : cases) {
    ScopedEnv up("USERPROFILE", c.userprofile);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(make_engine_env(process_env).downloads_dir, c.downloads);
  }
}

// The desktop names the download folder in user-dirs.dirs, in the user's language.
TEST(MakeEngineEnv, DownloadsFolderIsTheOneTheDesktopNames) {
  test::TempDir tmp;
  const std::filesystem::path home = tmp / "home";
  ScopedEnv up("USERPROFILE", std::nullopt);
  ScopedEnv home_env("HOME", home.string());
  ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(make_engine_env(process_env).downloads_dir, home / "Downloads");  // no user-dirs.dirs

  test::write_file(home / ".config" / "user-dirs.dirs",
                   "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
                   "XDG_DOWNLOAD_DIR=\"$HOME/T\u00E9l\u00E9chargements\"\n");
  EXPECT_EQ(make_engine_env(process_env).downloads_dir, home / "T\u00E9l\u00E9chargements");

  // XDG_CONFIG_HOME, when absolute, says where the file is.
  test::write_file(tmp / "config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/srv/incoming\"\n");
  ScopedEnv absolute("XDG_CONFIG_HOME", (tmp / "config").string());
  EXPECT_EQ(make_engine_env(process_env).downloads_dir, "/srv/incoming");
  ScopedEnv relative("XDG_CONFIG_HOME", "config");
  EXPECT_EQ(make_engine_env(process_env).downloads_dir, home / "T\u00E9l\u00E9chargements");
}

TEST(UserDirsDownloadDir, ReadsTheLineAsTheDesktopWritesIt) {
  const std::filesystem::path home = "/home/me";
  struct Case {
    const char* text;
    std::optional<std::filesystem::path> folder;
  };
  const Case cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "/home/me/Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Mes t\u00E9l\u00E9chargements\"", "/home/me/Mes t\u00E9l\u00E9chargements"},
      {"XDG_DOWNLOAD_DIR=\"/data/dl\"\r\n", "/data/dl"},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"", "/home/me"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"", "/home/me"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/a \\\"quoted\\\" \\$name\"", "/home/me/a \"quoted\" $name"},
      {"  XDG_DOWNLOAD_DIR=\"$HOME/indented\"", "/home/me/indented"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/first\"\nXDG_DOWNLOAD_DIR=\"$HOME/second\"", "/home/me/second"},
      {"# XDG_DOWNLOAD_DIR=\"$HOME/commented\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"relative/dl\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=$HOME/unquoted", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/unterminated", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"$HOME/Documents\"", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(user_dirs_download_dir(c.text, home), c.folder) << c.text;
}

}  // namespace
}  // namespace kov::engines
