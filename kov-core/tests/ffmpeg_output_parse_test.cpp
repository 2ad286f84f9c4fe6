/*
 * Table tests for two parsers that read numbers out of ffmpeg's text output: parse_progress_time
 * reads one -progress line, and parse_ffmpeg_duration searches a block of log text. Each TEST
 * builds an array of Case rows and passes it to expect_parses, which runs the parser on every row
 * and compares first whether a value came back and then the value itself. A row whose want is
 * empty means the text must be refused, not read as zero.
 */
#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string_view>

#include "kov/core/ffmpeg_plan.hpp"

namespace kov::core {
namespace {

// One table row: the text handed to the parser and the result expected from it, where nullopt
// means the parser must return nothing.
struct Case {
  std::string_view text;
  std::optional<double> want;
};

// Each case's text parses to its number, or to none.
void expect_parses(std::optional<double> (*parse)(std::string_view), std::span<const Case> cases) {
  for (const auto& c : cases) {
    const auto got = parse(c.text);
    // ASSERT_EQ returns from expect_parses at the first row whose presence differs, so the
    // dereferences below never touch an empty optional; the streamed text names the failing row.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (got) {
      // EXPECT_DOUBLE_EQ allows a few units in the last place, so the 1e294 row and the 19-digit
      // row only need to match within double rounding.
      EXPECT_DOUBLE_EQ(*got, *c.want) << c.text;
    }
  }
}

// The rows show microseconds divided by 1,000,000: 1500000 gives 1.5, and 42 gives 0.000042.
// Space, tab, CR and LF around the number are accepted, and so are a sign and an exponent. The key
// must open the line, match case exactly and be followed by '='. Trailing junk, inner blanks, hex,
// doubled signs, inf and nan are refused.
TEST(ParseProgressTime, Table) {
  const Case cases[] = {
      {"out_time_us=1500000", 1.5},
      {"out_time_us= 250000", 0.25},
      {"out_time_us=250000\r\n", 0.25},
      {"out_time_us=\t42 ", 0.000042},
      {"out_time_us=0", 0.0},
      {"out_time_us=-500000", -0.5},  // negative times pass through; the caller clamps
      {"out_time_us=+1000000", 1.0},
      {"out_time_us=1.5e6", 1.5},
      {"out_time_us=1e300", 1e294},
      {"out_time_us=9223372036854775807", 9223372036854.775807},
      {"out_time_us=N/A", std::nullopt},
      {"out_time=00:00:01.5", std::nullopt},
      {"out_time_us", std::nullopt},  // 11 bytes
      {"out_time_us=", std::nullopt},
      {"out_time_us=   ", std::nullopt},
      {"out_time_us=12abc", std::nullopt},
      {"out_time_us=1 2", std::nullopt},
      {"out_time_us=inf", std::nullopt},
      {"out_time_us=nan", std::nullopt},
      {"out_time_us=-inf", std::nullopt},
      {"out_time_us=0x10", std::nullopt},
      {"out_time_us=+-5", std::nullopt},
      {"out_time_us=--5", std::nullopt},
      {"out_time_us=1e400", std::nullopt},  // beyond a double
      {" out_time_us=5", std::nullopt},
      {"OUT_TIME_US=5", std::nullopt},
      {"", std::nullopt},
  };
  // parse_progress_time has to convert to expect_parses's function-pointer parameter, so it must
  // take a string_view and return optional<double>.
  expect_parses(parse_progress_time, cases);
}

// The rows show that only the first "Duration: " counts, with exactly one blank and exact case,
// and that it must hold three colon-separated pieces read as hours, minutes and seconds: 1:2:3 is
// 3600 + 120 + 3 = 3723. The value ends at a comma or at the end of the text, so a blank before
// the comma refuses it. Each piece keeps its own sign, and a total that overflows to infinity
// (1e308 hours times 3600) is refused.
TEST(ParseFfmpegDuration, Table) {
  const Case cases[] = {
      {"  Duration: 00:01:02.50, start: 0.000000, bitrate: 1205 kb/s", 62.5},
      {"Input #0, mov\n  Duration: 00:00:10.04, start: 0.0\n  Duration: 00:00:20.00,", 10.04},
      {"Duration: 01:00:00.00", 3600.0},
      {"Duration: 1:2:3", 3723.0},
      {"Duration: 100:00:00.5,", 360000.5},
      {"Duration: -1:00:00.00, start", -3600.0},  // the callers ignore non-positive values
      {"Duration: -00:00:05.00, start", 5.0},     // -0 hours, then +5 s
      {"Duration: 00:00:00.00, start", 0.0},
      {"Duration: N/A, start: 0.000000", std::nullopt},
      {"Duration: 00:05, start", std::nullopt},        // two pieces
      {"Duration: 00:00:00:05, start", std::nullopt},  // four pieces
      {"Duration: 00::05, start", std::nullopt},       // empty piece
      {"Duration: 00:00:05:, start", std::nullopt},
      {"Duration: , start", std::nullopt},
      {"Duration: ", std::nullopt},
      {"Duration:  00:00:01.00", std::nullopt},         // two blanks: " 00" is not a number
      {"Duration: 00:00:01.00 , start", std::nullopt},  // blank before the comma
      {"Duration:00:00:01.00", std::nullopt},
      {"duration: 00:00:01.00", std::nullopt},
      {"no duration here", std::nullopt},
      {"", std::nullopt},
      {"Duration: inf:00:00", std::nullopt},
      {"Duration: 1e308:00:00", std::nullopt},  // overflows to infinity
      {"Duration: 1e400:00:00", std::nullopt},
  };
  expect_parses(parse_ffmpeg_duration, cases);
}

}  // namespace
}  // namespace kov::core
