// Reading ffmpeg's own output: "-progress" lines and the "Duration: " line of its log.
#include <cmath>

#include "decimal_number.hpp"
#include "kov/core/ffmpeg_plan.hpp"
#include "kov/core/lossy_text.hpp"

namespace kov::core {

std::optional<double> parse_progress_time(std::string_view line) {
  constexpr std::string_view kKey = "out_time_us=";
  if (!line.starts_with(kKey)) return std::nullopt;
  const auto micros = parse_decimal(trim_ascii_white(line.substr(kKey.size())));
  if (!micros) return std::nullopt;
  return *micros / 1000000.0;
}

std::optional<double> parse_ffmpeg_duration(std::string_view text) {
  constexpr std::string_view kKey = "Duration: ";
  const auto at = text.find(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + kKey.size());
  rest = rest.substr(0, rest.find(','));

  double pieces[3] = {};
  std::size_t count = 0;
  for (;;) {
    const auto colon = rest.find(':');
    const auto piece = parse_decimal(rest.substr(0, colon));
    if (!piece || count == 3) return std::nullopt;
    pieces[count++] = *piece;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  if (count != 3) return std::nullopt;
  const double seconds = (pieces[0] * 3600.0 + pieces[1] * 60.0) + pieces[2];
  // Huge hour counts overflow to infinity, which no caller could use as a length.
  if (!std::isfinite(seconds)) return std::nullopt;
  return seconds;
}

}  // namespace kov::core
