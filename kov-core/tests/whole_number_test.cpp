/*
 * Checks that whole_number accepts only text made entirely of decimal digits whose value fits the
 * target type, and gives nullopt for anything else.
 */
#include "kov/core/whole_number.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace kov::core {
namespace {

TEST(WholeNumber, OnlyTheWholeTextOfDigitsThatFits) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> want;
  };
  // Leading zeros are allowed, but a sign, white space at either end, a trailing line feed, a
  // letter or a "0x" prefix is refused, and one past UINT64_MAX is refused rather than wrapped.
  const Case cases[] = {
      {"0", 0},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},  // one past the largest
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1\n", std::nullopt},
      {"12a", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(whole_number<std::uint64_t>(c.text), c.want) << '"' << c.text << '"';
}

TEST(WholeNumber, TheTargetTypeBoundsTheValue) {
  // The bound comes from the target type: 255 fits a uint8_t, 256 does not.
  EXPECT_EQ(whole_number<std::uint8_t>("255"), std::uint8_t{255});
  EXPECT_EQ(whole_number<std::uint8_t>("256"), std::nullopt);
}

}  // namespace
}  // namespace kov::core
