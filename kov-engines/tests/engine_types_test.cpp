#include <gtest/gtest.h>

#include "kov/engines/engine_env.hpp"
#include "kov/engines/engine_error.hpp"
#include "kov/engines/engine_types.hpp"
#include "test_support.hpp"

namespace kov {
namespace {

using testing::ScopedEnv;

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
  EXPECT_EQ(unsupported_error(background, "/x/photo.png"), EngineError::message("Add Background isn't supported for photo.png"));
  EXPECT_EQ(unsupported_error(to_jpg, "/x/a.doc").display(), "JPG isn't supported for a.doc");
  EXPECT_EQ(unsupported_error(compress, "/").display(), "Compress isn't supported for ");
}

TEST(CancelFlag, CopiesShareOneFlagThatStaysSet) {
  const CancelFlag flag;
  const CancelFlag copy = flag;  // NOLINT: the copy is the point
  EXPECT_FALSE(is_cancelled(copy));
  set_cancelled(flag);
  EXPECT_TRUE(is_cancelled(copy));
  EXPECT_FALSE(is_cancelled(CancelFlag{}));
}

TEST(ActionEq, IsStructural) {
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
    EXPECT_EQ(action_eq(cases[i].a, cases[i].b), cases[i].equal) << "case " << i;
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
  for (const auto& c : cases) {
    ScopedEnv up("USERPROFILE", c.userprofile);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(make_engine_env().downloads_dir, c.downloads);
  }
}

}  // namespace
}  // namespace kov
