#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "kov/core/lossy_text.hpp"
#include "unicode_text.hpp"

namespace kov::core {
namespace {

using namespace std::string_literals;

TEST(LossyUtf8, ReplacesEachMaximalInvalidSubpart) {
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"plain.txt", "plain.txt"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\0b"s, "a\0b"s},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xE2\x82", r},  // cut-off three-byte sequence
      {"\xE2\x82"
       "x",
       r + "x"},
      {"\xC0\xAF", r + r},                  // overlong encodings are never valid
      {"\xED\xA0\x80", r + r + r},          // an encoded surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(lossy_utf8(in), out) << ::testing::PrintToString(in);
  }
  EXPECT_EQ(lossy_path_text("/tmp/x\xFE.png"), "/tmp/x" + r + ".png");
}

TEST(LossyUtf8, PiecewiseDecodingMatchesWholeDecoding) {
  // Valid sequences of every length, cut-off ones and runs of stray continuation bytes.
  const std::string bytes =
      "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xE2\x82"
      "b\x80\x80\x80\x80\x80\xF0\x9F\x98"
      "\xC3\xED\xA0\x80z";
  std::string whole;
  append_lossy_utf8(whole, bytes, bytes.size());
  for (std::size_t chunk = 0; chunk <= bytes.size(); ++chunk) {
    std::string pieces;
    append_lossy_utf8(pieces, bytes, chunk);
    EXPECT_EQ(pieces, whole) << "chunk " << chunk;
  }
  EXPECT_EQ(lossy_utf8(bytes), whole);
}

TEST(Utf8Validity, RejectsWhatLossyDecodingWouldReplace) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", true},
      {"a\0b"s, true},
      {"a\xFF", false},
      {"\xE2\x82", false},
      {"\xC0\xAF", false},
      {"\xED\xA0\x80", false},
      {"\xF4\x90\x80\x80", false},
  };
  for (const auto& [in, valid] : cases) {
    EXPECT_EQ(is_valid_utf8(in), valid) << ::testing::PrintToString(in);
    EXPECT_EQ(is_valid_utf8(in), lossy_utf8(in) == in) << ::testing::PrintToString(in);
  }
}

TEST(TrimUnicodeWhite, RemovesTheWhiteSpacePropertyAtBothEndsOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {" a b ", "a b"},
      {"\xC2\x85\xC2\xA0x\xE1\x9A\x80", "x"},                      // U+0085, U+00A0, U+1680
      {"\xE2\x80\x80x\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9", "x"},  // U+2000, U+200A, U+2028, U+2029
      {"\xE2\x80\xAFx\xE2\x81\x9F\xE3\x80\x80", "x"},              // U+202F, U+205F, U+3000
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // U+200B is not white space
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},                          // nor is a byte-order mark
      {" \xFF ", "\xFF"},                                          // invalid bytes stay
      {"\xA0x\xA0", "\xA0x\xA0"},                                  // a lone continuation byte is no U+00A0
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim_unicode_white(in), out) << ::testing::PrintToString(in);
}

TEST(FirstChars, CutsByCharactersNeverInsideOne) {
  struct Case {
    std::string_view text;
    std::size_t count;
    std::string_view want;
  };
  const Case cases[] = {
      {"abc", 0, ""},
      {"abc", 5, "abc"},
      {"\xC3\xA9t\xC3\xA9", 2, "\xC3\xA9t"},         // é is two bytes, one character
      {"\xF0\x9F\x99\x82x", 1, "\xF0\x9F\x99\x82"},  // four bytes, one character
  };
  for (const auto& c : cases) EXPECT_EQ(first_chars(c.text, c.count), c.want) << ::testing::PrintToString(c.text);
}

TEST(TrimAsciiWhite, OnlyAsciiWhiteSpaceGoes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"\t a b \r\n", "a b"},
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // a no-break space is text here
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim_ascii_white(in), out) << ::testing::PrintToString(in);
}

}  // namespace
}  // namespace kov::core
