/*
 * Tests how feed versions are read and compared. version_numbers turns text into at most three
 * unsigned 64-bit numbers, and is_newer_version compares the feed's list with the running
 * version's list. is_file_name_safe_version decides whether a version may appear in a file name.
 */
#include "updater/version_numbers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kov::app {
namespace {

TEST(VersionNumbers, SplitIntoUpToThreeNumbers) {
  struct Case {
    std::string text;
    std::vector<std::uint64_t> numbers;
  };
  // Text splits at dots and hyphens, and only the first three fields count. A field that is not a
  // whole in-range number, such as "v1", " 1", "3+build" or 2^64, becomes 0, while a leading plus
  // is accepted.
  const std::vector<Case> cases = {
      {"0.1.7", {0, 1, 7}},
      {"1.2.3-beta.1", {1, 2, 3}},
      {"0.2", {0, 2}},
      {"v1.2.3", {0, 2, 3}},
      {"1.2.3+build", {1, 2, 0}},
      {"", {0}},
      {"7", {7}},
      {"+4.+5", {4, 5}},
      {"+.1", {0, 1}},
      {"1..2", {1, 0, 2}},
      {"1-2-3-4", {1, 2, 3}},
      {"1.", {1, 0}},
      {" 1.2", {0, 2}},
      {"18446744073709551615.0", {18446744073709551615ULL, 0}},
      {"18446744073709551616.0.0", {0, 0, 0}},
      {"99999999999999999999999.1", {0, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(version_numbers(c.text), c.numbers) << '"' << c.text << '"';
}

// Lists compare element by element, then by length. So fields past three or a suffix change
// nothing, and "0.1.x" reads as the older 0.1.0.
TEST(VersionNumbers, OnlyAGreaterListIsNewer) {
  struct Case {
    std::string feed;
    bool newer;
  };
  // Against the running version 0.1.7.
  const std::vector<Case> cases = {
      {"0.1.8", true},
      {"0.2", true},
      {"1.0.0-beta", true},
      {"v0.2.0", true},
      {"0.1.7", false},
      {"0.1", false},
      {"0.1.7.9", false},
      {"0.1.7-hotfix", false},
      {"0.1.x", false},
      {"", false},
      {"0.1.7+build", false},
      {"0.1.6", false},
      {"18446744073709551616.0.0", false},
      {"0.1.7.99.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_newer_version(c.feed, "0.1.7"), c.newer) << '"' << c.feed << '"';
  // A prefix is the smaller list.
  EXPECT_TRUE(is_newer_version("1.0", "1"));
  EXPECT_FALSE(is_newer_version("1", "1.0"));
}

// Passing versions are one to 64 ASCII letters, digits, dots, hyphens or plus signs. Empty text,
// 65 characters, an embedded NUL and each other listed character fail.
TEST(VersionNumbers, OnlyPlainVersionCharactersCanNameAFile) {
  for (const std::string& ok :
       std::vector<std::string>{"0.2.0", "1.0.0-beta+exp.sha.5114f85", "v2", "..", std::string(64, '9')}) {
    EXPECT_TRUE(is_file_name_safe_version(ok)) << ok;
  }
  for (const std::string& bad :
       std::vector<std::string>{"", "0.2/../../x", "0.2 0", "0.2\n", "0.2_1", "a\\b", "0.2.0\xC3\xA9", "~1",
                                std::string(65, '9'), std::string("1\0", 2)}) {
    EXPECT_FALSE(is_file_name_safe_version(bad)) << bad;
  }
}

}  // namespace
}  // namespace kov::app
