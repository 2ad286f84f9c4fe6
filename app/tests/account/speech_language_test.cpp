#include "account/speech_language.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "account_test_env.hpp"

namespace kov::app {
namespace {

namespace fs = std::filesystem;
using test::env_of;

TEST(SpeechLanguagePath, AppDataThenHomeAndNeverTheXdgFolder) {
  struct Row {
    std::map<std::string, std::string> env;
    std::optional<fs::path> path;
  };
  const Row rows[] = {
      {{{"APPDATA", "/a"}, {"HOME", "/h"}}, fs::path("/a/KovConvert/speech-language")},
      {{{"APPDATA", ""}, {"HOME", "/h"}}, fs::path("KovConvert/speech-language")},  // set, even empty
      {{{"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}}, fs::path("/h/.config/kov-convert/speech-language")},
      {{{"XDG_CONFIG_HOME", "/x"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(speech_language_path(env_of(r.env)), r.path);
}

TEST(SpeechLanguageContent, OnlyOneOfTheKnownCodesAfterTrimmingWhiteSpace) {
  struct Row {
    std::string content;
    std::optional<std::string> code;
  };
  const Row rows[] = {
      {"en", "en"},
      {" en\n", "en"},
      {"\t\r\nja \r\n", "ja"},
      {"\xC2\xA0vi\xE3\x80\x80", "vi"},  // no-break space and ideographic space are white space
      {"\xE2\x80\xA8"
       "ar"
       "\xE2\x80\xA9",
       "ar"},  // line and paragraph separators too
      {"EN", std::nullopt},
      {"eng", std::nullopt},
      {"xx", std::nullopt},
      {"e n", std::nullopt},
      {"en\nfr", std::nullopt},
      {"", std::nullopt},
      {"  \n", std::nullopt},
      {"\xEF\xBB\xBF"
       "en",
       std::nullopt},            // a byte-order mark is not white space
      {"en\xFF", std::nullopt},  // not UTF-8
      {"\xFF"
       "en",
       std::nullopt},
      {"../en", std::nullopt},
      {std::string("en\0", 3), std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(parse_speech_language(r.content), r.code) << ::testing::PrintToString(r.content);
}

class SpeechLanguageFile : public ::testing::Test {
 protected:
  EnvLookup env() const { return env_of({{"HOME", scratch.path.string()}}); }
  fs::path file() const { return scratch.path / ".config/kov-convert/speech-language"; }
  test::ScratchDir scratch;
};

TEST_F(SpeechLanguageFile, MissingFileOrFolderReadsAsNone) {
  EXPECT_EQ(load_speech_language(env()), std::nullopt);
  fs::create_directories(file());  // a folder in the file's place
  EXPECT_EQ(load_speech_language(env()), std::nullopt);
}

TEST_F(SpeechLanguageFile, StoringWritesTheCodeAloneAndCreatesTheFolder) {
  store_speech_language("ja", env());
  EXPECT_EQ(test::read_file(file()), "ja");
  // The folder also holds the account file: a folder made here is the user's alone.
  EXPECT_EQ(fs::status(file().parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(load_speech_language(env()), "ja");
  store_speech_language("", env());
  EXPECT_EQ(test::read_file(file()), "");
  EXPECT_EQ(load_speech_language(env()), std::nullopt);
}

TEST_F(SpeechLanguageFile, AHandEditIsReadOnTheNextCall) {
  test::write_file(file(), " en\n");
  EXPECT_EQ(load_speech_language(env()), "en");
  test::write_file(file(), "EN");
  EXPECT_EQ(load_speech_language(env()), std::nullopt);
}

TEST(SpeechLanguageNoHome, NothingIsStoredAndEveryReadIsNone) {
  const auto none = env_of({});
  store_speech_language("en", none);
  EXPECT_EQ(load_speech_language(none), std::nullopt);
}

}  // namespace
}  // namespace kov::app
