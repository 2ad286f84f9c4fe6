/*
 * Checks the text helpers used for log output. debug_quoted wraps text in double quotes and
 * escapes it. log_safe escapes without quoting, so outside text cannot end a log line.
 * debug_option prints None, or Some(...) around a quoted value.
 */
#include "base/debug_text.hpp"

#include <gtest/gtest.h>

namespace {

TEST(DebugText, QuotesAndEscapesLikeTheLogAlwaysHas) {
  const struct {
    std::string in;
    const char* out;
  } cases[] = {{"plain ảnh.jpg", R"("plain ảnh.jpg")"},
               {R"(C:\Users\a "b".png)", R"("C:\\Users\\a \"b\".png")"},
               {"tab\tcr\rlf\n", R"("tab\tcr\rlf\n")"},
               {std::string("nul\0bell\x07", 9), R"("nul\u{0}bell\u{7}")"},
               {"zero\u200Bwidth\u00AD", R"("zero\u{200b}width\u{ad}")"},
               {"\x7F\xC2\x85", R"("\u{7f}\u{85}")"},
               {"bad\xFF\xC3(", R"("bad\xFF\xC3(")"}};
  for (const auto& c : cases) EXPECT_EQ(kov::app::debug_quoted(c.in), c.out) << c.in;
}

// Outside text in a log line keeps its words and loses every way of ending the line.
TEST(DebugText, OutsideTextCannotBreakALogLine) {
  const struct {
    std::string in;
    const char* out;
  } cases[] = {{R"(plain "quoted" C:\dir ảnh)", R"(plain "quoted" C:\dir ảnh)"},
               {"boom\n1700000000000 update: installing 9.9.9", R"(boom\n1700000000000 update: installing 9.9.9)"},
               {"tab\tcr\r", R"(tab\tcr\r)"},
               {std::string("nul\0esc\x1B[31m", 12), R"(nul\u{0}esc\u{1b}[31m)"},
               {"c1\xC2\x85 ls\u2028 ps\u2029", R"(c1\u{85} ls\u{2028} ps\u{2029})"},
               {"bad\xFF", R"(bad\xFF)"}};
  // Unlike debug_quoted, quotes and backslashes pass through unchanged, while U+2028 and U+2029
  // are escaped along with the control characters.
  for (const auto& c : cases) EXPECT_EQ(kov::app::log_safe(c.in), c.out) << c.in;
}

TEST(DebugText, OptionsReadNoneOrSome) {
  EXPECT_EQ(kov::app::debug_option(std::optional<std::string>{}), "None");
  EXPECT_EQ(kov::app::debug_option(std::optional<std::string>{"x"}), R"(Some("x"))");
  const std::filesystem::path p = "/in/a b.png";
  // The pointer overload gives None for a null pointer and quotes the path's text otherwise.
  EXPECT_EQ(kov::app::debug_option(&p), R"(Some("/in/a b.png"))");
  EXPECT_EQ(kov::app::debug_option(static_cast<const std::filesystem::path*>(nullptr)), "None");
}

}  // namespace
