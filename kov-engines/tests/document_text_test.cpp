#include "actions/document_text.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace kov::engines {
namespace {

using namespace std::string_literals;

TEST(TextLines, SplitsAtLineFeedsOnly) {
  struct Case {
    std::string text;
    std::vector<std::string_view> lines;
  };
  const Case cases[] = {
      {"", {}},
      {"one", {"one"}},
      {"one\n", {"one"}},
      {"one\r\ntwo\n", {"one", "two"}},
      {"one\rtwo", {"one\rtwo"}},
      {"a\n\nb", {"a", "", "b"}},
      {"\n", {""}},
      {"a\r\r\nb", {"a\r", "b"}},
      {"tail\r", {"tail\r"}},
  };
  for (const auto& c : cases) EXPECT_EQ(text_lines(c.text), c.lines) << c.text;
}

TEST(TextToHtml, EscapesAndWrapsEachLine) {
  EXPECT_EQ(html_paragraph("a<b & c>d"), "<p>a&lt;b &amp; c&gt;d</p>\n");
  EXPECT_EQ(html_paragraph("x &lt; y"), "<p>x &amp;lt; y</p>\n");
  EXPECT_EQ(html_paragraph(R"(say "hi" it's)"), "<p>say \"hi\" it's</p>\n");
  EXPECT_EQ(text_to_html("one\r\ntwo\n"), "<p>one</p>\n<p>two</p>\n");
  EXPECT_EQ(text_to_html("one\rtwo"), "<p>one\rtwo</p>\n");
  EXPECT_EQ(text_to_html("a\n\nb"), "<p>a</p>\n<p></p>\n<p>b</p>\n");
  EXPECT_EQ(text_to_html(""), "");
}

TEST(DecodeTextBytes, CommonEncodings) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"utf-16le mark alone", "\xFF\xFE"s, ""},
      {"utf-16le odd byte dropped", "\xFF\xFE\x41\x00\x42"s, "A"},
      {"utf-16le",
       "\xFF\xFE"
       "C\0a\0f\0\xE9\0"s,
       "Caf\u00E9"},
      {"utf-16be",
       "\xFE\xFF"
       "\0C\0a\0f\0\xE9"s,
       "Caf\u00E9"},
      {"utf-16le surrogate pair", "\xFF\xFE\x3D\xD8\x00\xDE"s, "\U0001F600"},
      {"utf-16le lone high surrogate", "\xFF\xFE\x3D\xD8\x41\x00"s,
       "\uFFFD"
       "A"},
      {"utf-16le lone low surrogate", "\xFF\xFE\x00\xDE"s, "\uFFFD"},
      {"utf-16be high surrogate at the end", "\xFE\xFF\xD8\x3D"s, "\uFFFD"},
      // Without a mark: zero bytes on one side of the pairs are the high bytes of UTF-16.
      {"utf-16le without mark", "C\0a\0f\0\xE9\0"s, "Caf\u00E9"},
      {"utf-16be without mark", "\0C\0a\0f\0\xE9"s, "Caf\u00E9"},
      {"utf-16le without mark, cyrillic and a blank", "\x14\x04\x30\x04\x20\x00\x34\x04\x30\x04"s,
       "\u0414\u0430 \u0434\u0430"},
      {"utf-16le without mark, a character ending in 00", "\x00\x4E\x20\x00\x61\x00"s, "\u4E00 a"},
      {"zeros on both sides are not utf-16", "a\0\0b"s, "a\0\0b"s},
      {"a nul character is not utf-16", "ab\0\0"s, "ab\0\0"s},
      {"latin-1", "caf\xE9"s, "caf\u00E9"},
      {"utf-8 mark, then invalid",
       "\xEF\xBB\xBF"
       "caf\xE9"s,
       "caf\uFFFD"},
      {"utf-8 mark dropped",
       "\xEF\xBB\xBF"
       "caf\xC3\xA9"s,
       "caf\u00E9"},
      {"utf-8 unchanged", "caf\xC3\xA9 \xE2\x82\xAC"s, "caf\u00E9 \u20AC"},
      {"ascii with nul", "a\0b"s, "a\0b"s},
      {"one byte", "\xFF"s, "\u00FF"},
      {"empty", ""s, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_text_bytes(c.bytes), c.text) << c.what;
}

TEST(ReadTextFile, DecodesTheFileAndReportsSystemErrors) {
  test::TempDir tmp;
  test::write_file(tmp / "latin1.txt", "caf\xE9");
  EXPECT_EQ(read_text_file(tmp / "latin1.txt"), "caf\u00E9");

  const auto missing = read_text_file(tmp / "missing.txt");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), EngineError::failed("No such file or directory"));

  const auto folder = read_text_file(tmp.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), EngineError::failed("Is a directory"));
}

}  // namespace
}  // namespace kov::engines
