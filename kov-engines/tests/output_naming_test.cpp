/*
 * Tests how output names are planned from a source path, a format and an optional other folder.
 * Every planner takes a "taken" predicate, so most checks use a fixed set of names and touch no
 * disk. When the first name is taken, " 2", " 3" and so on are appended, and the lowest free
 * number is used. `name_taken` is checked against real files, folders, dangling links and
 * ".NAME.kovpartial" temporaries.
 */
#include <gtest/gtest.h>

#include <set>

#include "output/output_naming.hpp"
#include "output/output_publishing.hpp"
#include "test_support.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;

// A taken predicate over a fixed set of names, so the planners can be checked without files.
TakenFn taken_in(std::set<fs::path> names) {
  // The set is moved into the lambda, so the predicate owns its names; a path counts as taken only
  // on an exact match.
  return [names = std::move(names)](const fs::path& p) { return names.contains(p); };
}

const TakenFn kNothingTaken = [](const fs::path&) { return false; };

TEST(UniqueOutputPath, CountsFromTwoAfterABlank) {
  struct Case {
    std::set<fs::path> taken;
    std::optional<std::string_view> extension;
    fs::path expected;
  };
  // A gap is filled: with "report 3.pdf" taken but "report 2.pdf" free, 2 is chosen. Without an
  // extension no dot is added.
  const Case cases[] = {
      {{}, "pdf", "/d/report.pdf"},
      {{"/d/report.pdf"}, "pdf", "/d/report 2.pdf"},
      {{"/d/report.pdf", "/d/report 2.pdf"}, "pdf", "/d/report 3.pdf"},
      {{"/d/report.pdf", "/d/report 3.pdf"}, "pdf", "/d/report 2.pdf"},
      {{}, std::nullopt, "/d/report"},
      {{"/d/report", "/d/report 2"}, std::nullopt, "/d/report 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(unique_output_path("/d", "report", c.extension, taken_in(c.taken)), c.expected);
}

TEST(UniqueOutputPath, HasNoUpperBound) {
  std::set<fs::path> taken{"/d/a.jpg"};
  // 1199 names are taken (the blank one plus 2 to 1200), so the next free number is 1201.
  for (int n = 2; n <= 1200; ++n) taken.insert("/d/a " + std::to_string(n) + ".jpg");
  EXPECT_EQ(unique_output_path("/d", "a", "jpg", taken_in(taken)), "/d/a 1201.jpg");
}

TEST(OutputPlanners, NamesFollowTheSourceAndTheFolder) {
  const std::set<fs::path> taken{"/m/live Compressed.m4a", "/p/report (JPG)", "/p/report (Pages)", "/p/Archive.zip"};
  const TakenFn t = taken_in(taken);
  // The stem "live" gets the suffix and the format's extension; "live Compressed.m4a" is taken, so
  // " 2" follows the suffix.
  EXPECT_EQ(output_path_for_target("/m/live.wav", Format::M4a, " Compressed", std::nullopt, t),
            "/m/live Compressed 2.m4a");
  EXPECT_EQ(output_path_for_target("/m/live.wav", Format::Mp3, std::nullopt, fs::path("/dl"), t), "/dl/live.mp3");
  EXPECT_EQ(labelled_folder_path("/p/report.pdf", Format::Jpg, std::nullopt, t), "/p/report (JPG) 2");
  EXPECT_EQ(labelled_folder_path("/p/report.pdf", Format::Png, std::nullopt, t), "/p/report (PNG)");
  EXPECT_EQ(pages_folder_path("/p/report.pdf", std::nullopt, t), "/p/report (Pages) 2");
  EXPECT_EQ(pages_folder_path("/p/report.pdf", fs::path("/dl"), t), "/dl/report (Pages)");
}

TEST(OutputPlanners, ArchiveNames) {
  const std::vector<fs::path> one_photo{"/p/holiday.jpg"};
  const std::vector<fs::path> one_folder{"/p/Docs"};
  const std::vector<fs::path> two{"/p/Docs/a.txt", "/q/b.txt"};
  // A single file keeps its extension before ".zip", and a single folder becomes the folder's name
  // plus ".zip". Several items give "Archive.zip" in the first item's folder, /p/Docs here.
  EXPECT_EQ(archive_path(one_photo, std::nullopt, kNothingTaken), "/p/holiday.jpg.zip");
  EXPECT_EQ(archive_path(one_folder, std::nullopt, kNothingTaken), "/p/Docs.zip");
  EXPECT_EQ(archive_path(two, std::nullopt, kNothingTaken), "/p/Docs/Archive.zip");
  EXPECT_EQ(archive_path(two, std::nullopt, taken_in({"/p/Docs/Archive.zip"})), "/p/Docs/Archive 2.zip");
  EXPECT_EQ(archive_path(two, fs::path("/dl"), kNothingTaken), "/dl/Archive.zip");
}

TEST(OutputPlanners, NamersPlanWhatTheirPlannersPlan) {
  // Each namer takes the predicate later and returns what the matching planner would; "report.png"
  // being taken pushes the page image to "report 2.png".
  const TakenFn t = taken_in({"/p/report.png"});
  EXPECT_EQ(suffixed_output_namer("/p/report.pdf", Format::Png, " Cropped", std::nullopt)(t), "/p/report Cropped.png");
  EXPECT_EQ(page_image_namer("/p/report.pdf", Format::Png, std::nullopt)(t), "/p/report 2.png");
  EXPECT_EQ(page_folder_namer("/p/report.pdf", Format::Png, std::nullopt)(t), "/p/report (PNG)");
  EXPECT_EQ(split_part_namer("/p", "report 002-005")(t), "/p/report 002-005.pdf");
  EXPECT_EQ(split_folder_namer("/p/report.pdf", fs::path("/dl"))(t), "/dl/report (Pages)");
  EXPECT_EQ(archive_namer({"/p/a.png", "/p/b.png"}, std::nullopt)(t), "/p/Archive.zip");
}

TEST(FolderOutputNames, PageImagesAndSplitParts) {
  // Numbers run from the first to the last page given, padded to three digits. A last below the
  // first gives no names, and UINT64_MAX to UINT64_MAX gives exactly one, so the count does not
  // wrap.
  EXPECT_EQ(page_image_names("report", 1, 3, Format::Png),
            (std::vector<std::string>{"report 001.png", "report 002.png", "report 003.png"}));
  EXPECT_TRUE(page_image_names("report", 1, 0, Format::Jpg).empty());
  EXPECT_EQ(page_image_names("r", UINT64_MAX, UINT64_MAX, Format::Jpg).size(), 1u);
  const std::vector<PageRange> ranges{{1, 1}, {2, 5}};
  // A one-page range is named by its page, and a longer range by "first-last".
  EXPECT_EQ(split_part_names("report", ranges), (std::vector<std::string>{"report 001.pdf", "report 002-005.pdf"}));
}

TEST(NameTaken, AnythingUnderTheNameOrItsTemporary) {
  TempDir tmp;
  write_file(tmp / "report.pdf", "x");
  write_file(tmp / ".draft.pdf.kovpartial", "");
  fs::create_directory(tmp / "folder");
  // A dangling link still takes its name, though `fs::exists` would report it missing.
  fs::create_symlink(tmp / "nowhere", tmp / "dangling.pdf");
  EXPECT_TRUE(name_taken(tmp / "report.pdf"));
  // draft.pdf itself does not exist; its ".draft.pdf.kovpartial" temporary holds the name.
  EXPECT_TRUE(name_taken(tmp / "draft.pdf"));
  EXPECT_TRUE(name_taken(tmp / "folder"));
  EXPECT_TRUE(name_taken(tmp / "dangling.pdf"));
  EXPECT_FALSE(name_taken(tmp / "free.pdf"));
  EXPECT_FALSE(name_taken(tmp / "missing-folder" / "x.pdf"));

  write_file(tmp / "report 2.pdf", "x");
  EXPECT_EQ(unique_output_path(tmp.path(), "report", "pdf", name_taken), tmp / "report 3.pdf");
  // draft.pdf is held by its temporary, so numbering starts at 2.
  EXPECT_EQ(unique_output_path(tmp.path(), "draft", "pdf", name_taken), tmp / "draft 2.pdf");
}

}  // namespace
}  // namespace kov::engines
