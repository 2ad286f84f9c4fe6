/*
 * Checks how output names and folders are built: the hidden partial sibling a result is first
 * written to, the numbered names of page images and split parts, the folder outputs go to, and how
 * split specs resolve against a page count into ranges or a refusal.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "kov/core/output_names.hpp"

namespace kov::core {
namespace {

using Path = std::filesystem::path;
using Ranges = std::vector<PageRange>;
// The largest 64-bit value, for checking that names and ranges keep it whole instead of
// overflowing.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(PartialOutputPath, IsAHiddenMarkedSiblingOfTheFinalFile) {
  // A leading dot is added even to a dot-file (".env" becomes "..env.kovpartial"), a bare name
  // stays without a folder, and the invalid byte 0xFF becomes the UTF-8 replacement character, so
  // the partial name is not the input's bytes plus affixes.
  const std::vector<std::pair<Path, Path>> cases = {
      {"/out/photo.jpg", "/out/.photo.jpg.kovpartial"},
      {"/out/.env", "/out/..env.kovpartial"},
      {"photo.jpg", ".photo.jpg.kovpartial"},
      {"/photo.jpg", "/.photo.jpg.kovpartial"},
      {"/out/my file (1).pdf", "/out/.my file (1).pdf.kovpartial"},
      {"/out/we\\ird.png", "/out/.we\\ird.png.kovpartial"},
      {"/out/na\xFFme.png", "/out/.na\xEF\xBF\xBDme.png.kovpartial"},
  };
  for (const auto& [final_path, partial] : cases) {
    // Compares the native strings, so the exact characters are checked rather than path equality.
    EXPECT_EQ(partial_output_path(final_path).native(), partial.native()) << final_path;
  }
}

TEST(PageImageName, PadsToThreeDigitsWithoutTruncating) {
  EXPECT_EQ(page_image_name("report", 7, Format::Png), "report 007.png");
  EXPECT_EQ(page_image_name("report", 1, Format::Jpg), "report 001.jpg");
  // Three digits is only the minimum width: 1234 keeps all four digits.
  EXPECT_EQ(page_image_name("report", 1234, Format::Png), "report 1234.png");
  EXPECT_EQ(page_image_name("My Scan", 0, Format::Jpg), "My Scan 000.jpg");
  EXPECT_EQ(page_image_name("r", kMax, Format::Png), "r 18446744073709551615.png");
}

TEST(SplitPartName, NamesSinglePagesAndRanges) {
  // Equal start and end give a single number; otherwise each end is padded on its own, as 999-1000
  // shows.
  EXPECT_EQ(split_part_name("stem", {12, 12}), "stem 012.pdf");
  EXPECT_EQ(split_part_name("stem", {1, 120}), "stem 001-120.pdf");
  EXPECT_EQ(split_part_name("report", {4, 4}), "report 004.pdf");
  EXPECT_EQ(split_part_name("report", {1, 3}), "report 001-003.pdf");
  EXPECT_EQ(split_part_name("report", {999, 1000}), "report 999-1000.pdf");
}

TEST(OutputDir, UsesTheDestinationOrTheInputsFolder) {
  // A destination, when given, is used as it is, even an empty one.
  EXPECT_EQ(output_dir("/a/b.txt", Path("/dl")), Path("/dl"));
  EXPECT_EQ(output_dir("b.txt", Path("")), Path(""));
  // Without a destination the input's parent folder is used: a trailing slash still drops the last
  // name ("/a/b/" gives "/a"), doubled separators go, and "/" or "" give an empty folder.
  const std::vector<std::pair<Path, Path>> cases = {
      {"/a/b.txt", "/a"}, {"b.txt", ""},    {"/b.txt", "/"}, {"/a/b/", "/a"},
      {"/a//b", "/a"},    {"a/b/c", "a/b"}, {"/", ""},       {"", ""},
  };
  for (const auto& [input, dir] : cases) {
    EXPECT_EQ(output_dir(input, std::nullopt).native(), dir.native()) << input;
  }
}

// One row: the specs, the page count, and the resolved ranges, or nullopt when the specs are
// refused.
struct SplitCase {
  std::vector<PageSpec> specs;
  std::uint64_t pages;
  std::optional<Ranges> expected;
};

TEST(SplitRanges, ResolvesSpecsAgainstThePageCount) {
  // No specs means one range per page; zero pages always refuses; an open end takes the page
  // count; an end past the count is clamped (2 to 9 of 5 pages gives 2 to 5); a start past the
  // count refuses the whole list, even after specs that fit.
  const std::vector<SplitCase> cases = {
      {{}, 3, Ranges{{1, 1}, {2, 2}, {3, 3}}},
      {{}, 1, Ranges{{1, 1}}},
      {{}, 0, std::nullopt},
      {{{2, std::nullopt}}, 5, Ranges{{2, 5}}},
      {{{2, 9}}, 5, Ranges{{2, 5}}},
      {{{1, 1}, {3, std::nullopt}}, 4, Ranges{{1, 1}, {3, 4}}},
      {{{6, std::nullopt}}, 5, std::nullopt},
      {{{1, 2}, {6, 6}}, 5, std::nullopt},
      {{{5, 5}}, 5, Ranges{{5, 5}}},
      {{{1, 1}}, 0, std::nullopt},
      // Passed through as given: a start of 0 and an end before the start.
      {{{0, 2}}, 5, Ranges{{0, 2}}},
      {{{4, 2}}, 5, Ranges{{4, 2}}},
      {{{1, kMax}}, kMax, Ranges{{1, kMax}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_ranges(c.specs, c.pages), c.expected) << ::testing::PrintToString(c.specs) << " of " << c.pages;
  }
}

}  // namespace
}  // namespace kov::core
