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

TEST(DebugText, OptionsReadNoneOrSome) {
  EXPECT_EQ(kov::app::debug_option(std::optional<std::string>{}), "None");
  EXPECT_EQ(kov::app::debug_option(std::optional<std::string>{"x"}), R"(Some("x"))");
  const std::filesystem::path p = "/in/a b.png";
  EXPECT_EQ(kov::app::debug_option(&p), R"(Some("/in/a b.png"))");
  EXPECT_EQ(kov::app::debug_option(static_cast<const std::filesystem::path*>(nullptr)), "None");
}

}  // namespace
