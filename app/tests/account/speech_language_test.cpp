/*
 * Tests where the chosen speech language is kept, which file contents count as a choice, and how
 * loading and storing treat the file. speech_language_path prefers APPDATA over HOME and ignores
 * XDG_CONFIG_HOME. parse_speech_language trims white space, including some Unicode spaces, and
 * then accepts only an exact known code. load_speech_language reports no language, while
 * read_speech_language gives the reason as an errc, and store_speech_language fails with a text.
 * The fixture points HOME at a scratch folder, and the planted-entries test checks that links,
 * FIFOs, folders, oversized files and another user's file or folder are never read or written
 * through.
 */
#include "account/speech_language.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "account_test_env.hpp"
#include "other_user.hpp"

namespace kov::app {
namespace {

namespace fs = std::filesystem;
using test::env_of;

TEST(SpeechLanguagePath, AppDataThenHomeAndNeverTheXdgFolder) {
  struct Row {
    std::map<std::string, std::string> env;
    std::optional<fs::path> path;
  };
  // An APPDATA that is set wins even when empty, which gives a relative path. XDG_CONFIG_HOME
  // alone gives no path, and neither does an empty environment.
  const Row rows[] = {
      {{{"APPDATA", "/a"}, {"HOME", "/h"}}, fs::path("/a/KovConvert/speech-language")},
      {{{"APPDATA", ""}, {"HOME", "/h"}}, fs::path("KovConvert/speech-language")},  // set, even empty
      {{{"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}}, fs::path("/h/.config/kov-convert/speech-language")},
      {{{"XDG_CONFIG_HOME", "/x"}}, std::nullopt},
      {{}, std::nullopt},
  };
  // env_of turns each row's map into the EnvLookup the code reads.
  for (const auto& r : rows) EXPECT_EQ(speech_language_path(env_of(r.env)), r.path);
}

TEST(SpeechLanguageContent, OnlyOneOfTheKnownCodesAfterTrimmingWhiteSpace) {
  struct Row {
    std::string content;
    std::optional<std::string> code;
  };
  // Codes are lowercase and compared whole. Anything left inside after trimming, a byte-order
  // mark, invalid UTF-8 or an embedded NUL rejects the content; none of these is stripped.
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
  // PrintToString shows the bytes of a failing row, since many of these contents are invisible
  // when printed.
  for (const auto& r : rows) EXPECT_EQ(parse_speech_language(r.content), r.code) << ::testing::PrintToString(r.content);
}

class SpeechLanguageFile : public ::testing::Test {
 protected:
  // With only HOME set, the path is HOME/.config/kov-convert/speech-language, the same one file()
  // returns.
  EnvLookup env() const { return env_of({{"HOME", scratch.path.string()}}); }
  fs::path file() const { return scratch.path / ".config/kov-convert/speech-language"; }
  test::ScratchDir scratch;
};

TEST_F(SpeechLanguageFile, MissingFileOrFolderReadsAsNone) {
  EXPECT_EQ(load_speech_language(env()), std::nullopt);
  // create_directories on file() itself puts a folder exactly where the file belongs.
  fs::create_directories(file());  // a folder in the file's place
  EXPECT_EQ(load_speech_language(env()), std::nullopt);
}

TEST_F(SpeechLanguageFile, StoringWritesTheCodeAloneAndCreatesTheFolder) {
  EXPECT_TRUE(store_speech_language("ja", env()));
  EXPECT_EQ(test::read_file(file()), "ja");
  // The folder also holds the account file: a folder made here is the user's alone.
  EXPECT_EQ(fs::status(file().parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(load_speech_language(env()), "ja");
  // Storing an empty choice still succeeds and writes an empty file, which then reads as no
  // language.
  EXPECT_TRUE(store_speech_language("", env()));
  EXPECT_EQ(test::read_file(file()), "");
  EXPECT_EQ(load_speech_language(env()), std::nullopt);
}

TEST_F(SpeechLanguageFile, AHandEditIsReadOnTheNextCall) {
  test::write_file(file(), " en\n");
  // Each load reads the file again, so an edit is seen without restarting.
  EXPECT_EQ(load_speech_language(env()), "en");
  test::write_file(file(), "EN");
  EXPECT_EQ(load_speech_language(env()), std::nullopt);
}

// What may stand at "speech-language" besides the file the tray wrote: it reads as no language
// (never through a link, never waiting on a FIFO), says why, and a choice replaces it without
// writing through it, or is refused where it cannot be saved.
TEST_F(SpeechLanguageFile, PlantedEntriesAreNeverReadNorWrittenThrough) {
  // Cases that hand entries to another uid need lchown, so they run only as root and are skipped
  // otherwise.
  const bool root = ::geteuid() == 0;
  // lchown changes the entry itself, so a link would not pass the change on to its target.
  const auto give_away = [](const fs::path& p) {
    ASSERT_EQ(::lchown(p.c_str(), test::kOtherUid, test::kOtherUid), 0) << p;
  };
  const fs::path victim = scratch.path / "victim";
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::errc error;
    bool saved;
    bool needs_another_user = false;
  };
  // Each case gives how the entry is planted, the errc read_speech_language must report, and
  // whether storing "en" afterwards succeeds. An oversized file is refused even though its trimmed
  // content would be a valid code.
  const Case cases[] = {
      {"a link to a file of the user's", [&] { fs::create_symlink(victim, file()); },
       std::errc::too_many_symbolic_link_levels, true},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0); }, std::errc::invalid_argument, true},
      {"a folder", [&] { fs::create_directories(file() / "inside"); }, std::errc::invalid_argument, false},
      {"a file far longer than a choice", [&] { test::write_file(file(), " ja" + std::string(5000, ' ')); },
       std::errc::file_too_large, true},
      {"another user's file",
       [&] {
         test::write_file(file(), "ja");
         give_away(file());
       },
       std::errc::operation_not_permitted, true, true},
      {"the data folder of another user's",
       [&] {
         test::write_file(file(), "ja");
         // The folder is opened to everyone before it is given away. Storing is then refused,
         // while the read still reports operation_not_permitted.
         ASSERT_EQ(::chmod(file().parent_path().c_str(), 0777), 0);
         give_away(file().parent_path());
         give_away(file());
       },
       std::errc::operation_not_permitted, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_another_user && !root) continue;
    // Each case starts from a fresh folder and a victim file holding "ja", so the last check can
    // show nothing was written through a link to it.
    fs::remove_all(file().parent_path());
    fs::create_directories(file().parent_path());
    test::write_file(victim, "ja");
    c.plant();

    EXPECT_EQ(load_speech_language(env()), std::nullopt);
    const auto read = read_speech_language(env());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().error, c.error);

    const auto stored = store_speech_language("en", env());
    EXPECT_EQ(stored.has_value(), c.saved);
    // Where storing succeeds, the planted entry has been replaced by a real file, so the next load
    // reads "en".
    EXPECT_EQ(load_speech_language(env()), c.saved ? std::optional<std::string>("en") : std::nullopt);
    EXPECT_EQ(test::read_file(victim), "ja");
  }
}

TEST(SpeechLanguageNoHome, NothingIsStoredAndEveryReadIsNone) {
  const auto none = env_of({});
  // The error text is compared exactly, so rewording it breaks this test.
  EXPECT_EQ(store_speech_language("en", none).error(), "there is no folder for it (neither APPDATA nor HOME is set)");
  EXPECT_EQ(load_speech_language(none), std::nullopt);
}

}  // namespace
}  // namespace kov::app
