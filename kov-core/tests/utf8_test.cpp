/*
 * Checks append_utf8 and next_code_point against each other at the first and last code point of
 * each encoded length, and checks that utf16_to_utf8 joins surrogate pairs while replacing each
 * unpaired surrogate with U+FFFD.
 */
#include "kov/core/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kov::core {
namespace {

// Each length's first and last code point, written and read back.
TEST(Utf8, EncodesEachLengthAndDecodesItBack) {
  struct Case {
    char32_t c;
    std::string_view bytes;
  };
  // U+0000 is given its length explicitly, because a string_view built from "\0" alone would be
  // empty.
  const Case cases[] = {
      {U'\0', std::string_view("\0", 1)},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFD, "\xEF\xBF\xBD"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_utf8(out, c.c);
    EXPECT_EQ(out, c.bytes) << std::hex << static_cast<unsigned>(c.c);
    // Decodes the bytes just written: the value must come back and the length must cover every
    // byte, so nothing is left over.
    const CodePoint back = next_code_point(out);
    EXPECT_EQ(back.value, c.c);
    EXPECT_EQ(back.length, out.size());
  }
}

TEST(Utf8, Utf16PairsJoinAndLoneSurrogatesBecomeReplacements) {
  struct Case {
    const char* what;
    std::u16string_view units;
    std::string_view want;
  };
  // An unpaired high surrogate, at the end or before a letter, becomes one U+FFFD; with two highs
  // then a low, only the first is replaced and the second still pairs with the low.
  const Case cases[] = {
      {"empty", u"", ""},
      {"plain", u"a\u00E9\u20AC", "a\xC3\xA9\xE2\x82\xAC"},
      {"a pair", u"\xD83D\xDE42", "\xF0\x9F\x99\x82"},
      {"a high surrogate at the end", u"a\xD83D", "a\xEF\xBF\xBD"},
      {"a high surrogate before a letter", u"\xD83Dx", "\xEF\xBF\xBDx"},
      {"a lone low surrogate", u"\xDE42x", "\xEF\xBF\xBDx"},
      {"two highs, then a low", u"\xD83D\xD83D\xDE42", "\xEF\xBF\xBD\xF0\x9F\x99\x82"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf16_to_utf8(c.units), c.want) << c.what;
}

}  // namespace
}  // namespace kov::core
