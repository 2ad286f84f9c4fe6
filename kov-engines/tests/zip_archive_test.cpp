#include "kov/engines/zip_archive.hpp"
#include "actions/zip_tree.hpp"
#include "kov/engines/convert_file.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "progress_log.hpp"
#include "read_only_mount.hpp"
#include "test_support.hpp"
#include "zip_inspect.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::hex_of;
using test::inspect_zip;
using test::names_in;
using test::ProgressLog;
using test::read_file;
using test::TempDir;
using test::write_file;
using ::testing::DoubleNear;
using ::testing::ElementsAre;

constexpr std::uint32_t kFileAttr = 0x81A40000u;
constexpr std::uint32_t kFolderAttr = 0x41ED0010u;

std::vector<std::string> entry_names(const json& archive) {
  std::vector<std::string> out;
  for (const auto& e : archive["entries"]) out.push_back(e["name"].get<std::string>());
  return out;
}

class ZipTest : public ::testing::Test {
 protected:
  TempDir dir;
  EngineEnv env{ToolDirs{}, dir / "Downloads"};
  CancelFlag cancel;
  ProgressLog progress;

  [[nodiscard]] std::expected<FileOutcome, EngineError> zip(const std::vector<fs::path>& inputs) {
    return zip_inputs(env, inputs, cancel, progress.fn());
  }
};

TEST_F(ZipTest, OneFileGetsItsOwnArchiveWithTheFixedHeaderFields) {
  write_file(dir / "photos" / "photo.jpg", "jpeg bytes jpeg bytes jpeg bytes");
  auto outcome = zip({dir / "photos" / "photo.jpg"});
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(*outcome, FileOutcome::saved({dir / "photos" / "photo.jpg.zip"}));
  EXPECT_EQ(names_in(dir / "photos"), (std::set<std::string>{"photo.jpg", "photo.jpg.zip"}));
  EXPECT_EQ(progress.values, (std::vector<double>{0.95, 1.0}));

  const json z = inspect_zip(dir / "photos" / "photo.jpg.zip");
  ASSERT_TRUE(z.is_object());
  EXPECT_TRUE(z["bad"].is_null());
  ASSERT_EQ(z["entries"].size(), 1u);
  const json& e = z["entries"][0];
  EXPECT_EQ(e["name"], "photo.jpg");
  EXPECT_EQ(e["data"], hex_of("jpeg bytes jpeg bytes jpeg bytes"));
  EXPECT_EQ(e["method"], 8);
  EXPECT_EQ(e["flags"], 0);
  EXPECT_EQ(e["made_by"], 45);
  EXPECT_EQ(e["host"], 0);
  EXPECT_EQ(e["external"], kFileAttr);
  EXPECT_EQ(e["date"], json::array({1980, 1, 1, 0, 0, 0}));
}

TEST_F(ZipTest, FolderEntriesComeFirstAndChildrenSortByBytes) {
  write_file(dir / "Docs" / "b.txt", "b");
  write_file(dir / "Docs" / "A.txt", "A");
  write_file(dir / "Docs" / "sub" / "deep.txt", "deep");
  fs::create_directories(dir / "Docs" / "empty");
  auto outcome = zip({dir / "Docs"});
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(*outcome, FileOutcome::saved({dir / "Docs.zip"}));

  const json z = inspect_zip(dir / "Docs.zip");
  EXPECT_TRUE(z["bad"].is_null());
  EXPECT_EQ(entry_names(z), (std::vector<std::string>{"Docs/", "Docs/A.txt", "Docs/b.txt", "Docs/empty/", "Docs/sub/",
                                                      "Docs/sub/deep.txt"}));
  for (const auto& e : z["entries"]) {
    const bool folder = e["name"].get<std::string>().ends_with("/");
    EXPECT_EQ(e["method"], folder ? 0 : 8) << e["name"];
    EXPECT_EQ(e["external"], folder ? kFolderAttr : kFileAttr) << e["name"];
    EXPECT_EQ(e["made_by"], 45) << e["name"];
    EXPECT_EQ(e["host"], 0) << e["name"];
    EXPECT_EQ(e["date"], json::array({1980, 1, 1, 0, 0, 0})) << e["name"];
    if (folder) {
      EXPECT_EQ(e["data"], "") << e["name"];
    }
  }
}

TEST_F(ZipTest, TopLevelNamesAreMadeUniqueAndProgressCountsInputs) {
  write_file(dir / "a" / "notes.txt", "first");
  write_file(dir / "b" / "notes.txt", "second");
  write_file(dir / "c" / "Data", "file");
  write_file(dir / "d" / "Data" / "x.txt", "x");
  auto outcome = zip({dir / "a" / "notes.txt", dir / "b" / "notes.txt", dir / "c" / "Data", dir / "d" / "Data"});
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(*outcome, FileOutcome::saved({dir / "a" / "Archive.zip"}));
  const json z = inspect_zip(dir / "a" / "Archive.zip");
  EXPECT_EQ(entry_names(z), (std::vector<std::string>{"notes.txt", "notes 2.txt", "Data", "Data 2/", "Data 2/x.txt"}));
  EXPECT_EQ(z["entries"][1]["data"], hex_of("second"));
  EXPECT_THAT(progress.values, ElementsAre(DoubleNear(0.2375, 1e-12), DoubleNear(0.475, 1e-12),
                                           DoubleNear(0.7125, 1e-12), DoubleNear(0.95, 1e-12), 1.0));

  // A second archive of the same inputs takes the next free name.
  auto again = zip({dir / "a" / "notes.txt", dir / "b" / "notes.txt"});
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, FileOutcome::saved({dir / "a" / "Archive 2.zip"}));
}

TEST_F(ZipTest, Utf8FlagOnlyForNamesBeyondAscii) {
  write_file(dir / "in" / "caf\xC3\xA9.txt", "x");
  write_file(dir / "in" / "plain.txt", "y");
  write_file(dir / "in" / "bad\xFF.txt", "z");
  auto outcome = zip({dir / "in" / "caf\xC3\xA9.txt", dir / "in" / "plain.txt", dir / "in" / "bad\xFF.txt"});
  ASSERT_TRUE(outcome) << outcome.error().display();
  const json z = inspect_zip(dir / "in" / "Archive.zip");
  ASSERT_EQ(z["entries"].size(), 3u);
  EXPECT_EQ(z["entries"][0]["name"], "caf\xC3\xA9.txt");
  EXPECT_EQ(z["entries"][0]["flags"], 0x800);
  EXPECT_EQ(z["entries"][1]["flags"], 0);
  EXPECT_EQ(z["entries"][2]["name"], "bad\xEF\xBF\xBD.txt");
  EXPECT_EQ(z["entries"][2]["flags"], 0x800);
  EXPECT_EQ(z["entries"][2]["data"], hex_of("z"));
}

// Only a link back up the folders being walked would never end; a folder reached a second way
// is packed in full each time.
TEST_F(ZipTest, LinkCyclesEndAndSecondWaysInArePackedInFull) {
  write_file(dir / "Docs" / "a.txt", "a");
  write_file(dir / "Other" / "o.txt", "o");
  fs::create_directory_symlink(dir / "Docs", dir / "Docs" / "loop");
  fs::create_directory_symlink(dir / "Other", dir / "Docs" / "x");
  fs::create_directory_symlink(dir / "Other", dir / "Docs" / "y");
  fs::create_directory_symlink(dir / "Docs", dir / "Other" / "up");
  fs::create_symlink(dir / "Other" / "o.txt", dir / "Docs" / "file-link");
  auto outcome = zip({dir / "Docs"});
  ASSERT_TRUE(outcome) << outcome.error().display();
  const json z = inspect_zip(dir / "Docs.zip");
  EXPECT_EQ(entry_names(z),
            (std::vector<std::string>{"Docs/", "Docs/a.txt", "Docs/file-link", "Docs/loop/", "Docs/x/", "Docs/x/o.txt",
                                      "Docs/x/up/", "Docs/y/", "Docs/y/o.txt", "Docs/y/up/"}));
  EXPECT_EQ(z["entries"][2]["data"], hex_of("o"));
  EXPECT_EQ(z["entries"][8]["data"], hex_of("o"));
}

// A folder dropped together with its own subfolder: each input is packed whole.
TEST_F(ZipTest, AFolderAndItsOwnSubfolderAreBothPackedWhole) {
  write_file(dir / "Docs" / "a.txt", "a");
  write_file(dir / "Docs" / "sub" / "s.txt", "s");
  auto outcome = zip({dir / "Docs", dir / "Docs" / "sub"});
  ASSERT_TRUE(outcome) << outcome.error().display();
  const json z = inspect_zip(dir / "Archive.zip");
  EXPECT_EQ(entry_names(z),
            (std::vector<std::string>{"Docs/", "Docs/a.txt", "Docs/sub/", "Docs/sub/s.txt", "sub/", "sub/s.txt"}));
  EXPECT_EQ(z["entries"][5]["data"], hex_of("s"));
}

// "Docs/" and "Docs/." name the folder Docs: the archive is Docs.zip beside it, with relative
// entry names, whether zipped alone, with others or through convert_file.
TEST_F(ZipTest, AFolderPathEndingInASeparatorIsNamedAfterTheFolder) {
  write_file(dir / "Docs" / "a.txt", "a");
  write_file(dir / "Docs" / "sub" / "s.txt", "s");
  write_file(dir / "notes.txt", "n");
  const std::vector<std::string> docs = {"Docs/", "Docs/a.txt", "Docs/sub/", "Docs/sub/s.txt"};
  for (const std::string& spelled :
       {dir.path().string() + "/Docs/", dir.path().string() + "/Docs//", dir.path().string() + "/Docs/."}) {
    auto outcome = zip({fs::path(spelled)});
    ASSERT_TRUE(outcome) << spelled << ": " << outcome.error().display();
    EXPECT_EQ(*outcome, FileOutcome::saved({dir / "Docs.zip"})) << spelled;
    EXPECT_EQ(entry_names(inspect_zip(dir / "Docs.zip")), docs) << spelled;
    fs::remove(dir / "Docs.zip");
  }
  EXPECT_EQ(names_in(dir / "Docs"), (std::set<std::string>{"a.txt", "sub"}));

  auto both = zip({fs::path(dir.path().string() + "/Docs/"), dir / "notes.txt"});
  ASSERT_TRUE(both) << both.error().display();
  std::vector<std::string> with_notes = docs;
  with_notes.push_back("notes.txt");
  EXPECT_EQ(entry_names(inspect_zip(dir / "Archive.zip")), with_notes);

  auto single = convert_file(env, fs::path(dir.path().string() + "/Docs/"), act::Zip{}, cancel, nullptr);
  ASSERT_TRUE(single) << single.error().display();
  EXPECT_EQ(*single, FileOutcome::saved({dir / "Docs.zip"}));
}

TEST(ZipNames, InputPathsNameTheirLastRealComponent) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a/Docs/", "/a/Docs"},
      {"/a/Docs//", "/a/Docs"},
      {"/a/Docs/.", "/a/Docs"},
      {"/a/Docs/./", "/a/Docs"},
      {"/a/Docs", "/a/Docs"},
      {"Docs/", "Docs"},
      {"/", "/"},
      {"photo.jpg", "photo.jpg"},
  };
  for (const auto& [given, named] : cases) EXPECT_EQ(zip_input_path(given), fs::path(named)) << given;
}

TEST_F(ZipTest, TheArchiveIsNeverPackedIntoItself) {
  write_file(dir / "work" / "a.txt", "a");
  write_file(dir / "work" / "b.txt", "b");
  // The archive is planned in "work", which is also packed as a whole.
  auto outcome = zip({dir / "work" / "a.txt", dir / "work"});
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(*outcome, FileOutcome::saved({dir / "work" / "Archive.zip"}));
  const json z = inspect_zip(dir / "work" / "Archive.zip");
  EXPECT_EQ(entry_names(z), (std::vector<std::string>{"a.txt", "work/", "work/a.txt", "work/b.txt"}));
}

TEST_F(ZipTest, RefusedInputsCreateNothing) {
  write_file(dir / "in" / "a.txt", "a");
  auto none = zip({});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), EngineError::message("Nothing to zip"));

  auto missing = zip({dir / "in" / "a.txt", dir / "in" / "gone.txt"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), EngineError::unreadable("gone.txt"));
  auto missing_folder = zip({fs::path(dir.path().string() + "/in/gone/")});
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error(), EngineError::unreadable("gone"));
  EXPECT_EQ(names_in(dir / "in"), std::set<std::string>{"a.txt"});
  EXPECT_TRUE(progress.values.empty());
}

TEST_F(ZipTest, CancelLeavesNoArchive) {
  write_file(dir / "in" / "a.txt", "a");
  cancel.set();
  auto r = zip({dir / "in" / "a.txt"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_cancelled());
  EXPECT_EQ(names_in(dir / "in"), std::set<std::string>{"a.txt"});
}

TEST_F(ZipTest, UnreadableFileInsideAFolderFailsWithoutAnArchive) {
  write_file(dir / "in" / "Docs" / "a.txt", "a");
  fs::create_symlink(dir / "nowhere", dir / "in" / "Docs" / "dangling");
  auto r = zip({dir / "in" / "Docs"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), EngineError::failed(std::error_code(ENOENT, std::system_category()).message()));
  EXPECT_EQ(names_in(dir / "in"), std::set<std::string>{"Docs"});
}

TEST_F(ZipTest, EntriesBeyondFourGibibytesFailWithTheLargeFileText) {
  const fs::path big = dir / "in" / "big.bin";
  write_file(big, "");
  ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(kZipEntryLimit) + 1), 0);
  auto r = zip({big});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), EngineError::failed("Large file option has not been set"));
  EXPECT_EQ(names_in(dir / "in"), std::set<std::string>{"big.bin"});
}

TEST_F(ZipTest, NamedPipeDoesNotHangTheJob) {
  write_file(dir / "in" / "Docs" / "a.txt", "a");
  ASSERT_EQ(::mkfifo((dir / "in" / "Docs" / "pipe").c_str(), 0600), 0);
  auto r = zip({dir / "in" / "Docs"});
  ASSERT_TRUE(r) << r.error().display();
  const json z = inspect_zip(dir / "in" / "Docs.zip");
  EXPECT_EQ(entry_names(z), (std::vector<std::string>{"Docs/", "Docs/a.txt", "Docs/pipe"}));
}

TEST_F(ZipTest, UnwritableFolderSendsTheArchiveToDownloads) {
  const fs::path photos = dir / "photos";
  write_file(photos / "a.jpg", "a");
  fs::create_directories(env.downloads_dir);
  const auto outcome = test::in_read_only_mount(photos, [&]() -> std::string {
    auto r = zip_inputs(env, std::vector<fs::path>{photos / "a.jpg"}, cancel, nullptr);
    if (!r) return r.error().display();
    if (*r != FileOutcome::saved_to_downloads({env.downloads_dir / "a.jpg.zip"})) return "wrong outcome";
    return {};
  });
  if (!outcome) GTEST_SKIP() << "private mount namespaces are not available here (needs CAP_SYS_ADMIN)";
  EXPECT_EQ(*outcome, "");
  EXPECT_EQ(names_in(photos), std::set<std::string>{"a.jpg"});
  EXPECT_EQ(names_in(env.downloads_dir), std::set<std::string>{"a.jpg.zip"});
  EXPECT_EQ(entry_names(inspect_zip(env.downloads_dir / "a.jpg.zip")), std::vector<std::string>{"a.jpg"});
}

TEST(ZipNames, UniqueTopLevelNames) {
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
      {{"report.pdf", "report.pdf", "report.pdf"}, {"report.pdf", "report 2.pdf", "report 3.pdf"}},
      {{"notes", "notes"}, {"notes", "notes 2"}},
      {{".env", ".env"}, {".env", ".env 2"}},
      {{"photo.tar.gz", "photo.tar.gz"}, {"photo.tar.gz", "photo.tar 2.gz"}},
      {{"a.", "a."}, {"a.", "a 2."}},
      {{"Data", "data", "Data"}, {"Data", "data", "Data 2"}},
      // Each candidate is made from the name itself, so an earlier "x 2" only pushes on to "x 3".
      {{"x 2", "x", "x"}, {"x 2", "x", "x 3"}},
      {{"", ""}, {"", " 2"}},
  };
  for (const auto& [inputs, expected] : cases) {
    std::set<std::string> used;
    std::vector<std::string> got;
    for (const auto& name : inputs) got.push_back(unique_top_level_name(name, used));
    EXPECT_EQ(got, expected);
  }
}

}  // namespace
}  // namespace kov::engines
