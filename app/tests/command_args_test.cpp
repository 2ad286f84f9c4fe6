/*
 * Tests float_with_decimal_point: doubles are written in plain positional digits, never exponent
 * form, and whole numbers get a ".0".
 */
#include "commands/command_args.hpp"

#include <gtest/gtest.h>

namespace {

TEST(CommandArgText, FloatsAreWrittenPositionallyWithADecimalPoint) {
  const struct {
    double v;
    const char* text;
  } cases[] = {
      {1.5, "1.5"},        {2.0, "2.0"},        {-0.25, "-0.25"}, {0.1, "0.1"}, {1e20, "100000000000000000000.0"},
      {1e-7, "0.0000001"}, {123.456, "123.456"}};
  for (const auto& c : cases) EXPECT_EQ(kov::app::float_with_decimal_point(c.v), c.text) << c.v;
}

}  // namespace
