#include "runners/vips_progress.hpp"

#include <algorithm>
#include <charconv>

namespace kov::engines {

namespace {

// The share of a HEIF save that its pixel pass stands for.
constexpr double kHeifPassShare = 0.1;
// How fast the HEIF encoders get through a photo here (x265 and libaom at vips's defaults, on an
// idle machine): about a million pixels a second, or slower. The estimate is half way after the
// time this rate gives, so on a busy machine or a hard picture it lags behind rather than running
// ahead, and the end of the run makes up the rest.
constexpr double kHeifPixelsPerSecond = 1e6;
constexpr auto kEstimateStep = std::chrono::milliseconds(250);
// A pass's lines come every few milliseconds; this long without one means the encode has begun.
constexpr auto kQuietPass = std::chrono::milliseconds(500);
constexpr double kEstimateCeiling = 0.99;

std::optional<std::uint64_t> number_before(std::string_view text, std::size_t end) {
  std::size_t start = end;
  while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
  std::uint64_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data() + start, text.data() + end, value);
  if (ec != std::errc{} || ptr != text.data() + end || start == end) return std::nullopt;
  return value;
}

}  // namespace

std::optional<double> vips_progress_fraction(std::string_view line) {
  constexpr std::string_view kTail = "% complete";
  if (!line.ends_with(kTail)) return std::nullopt;
  const std::size_t end = line.size() - kTail.size();
  const std::size_t space = line.rfind(' ', end);
  if (space == std::string_view::npos || end - space - 1 > 3) return std::nullopt;
  const auto percent = number_before(line, end);
  if (!percent || *percent > 100 || end - std::to_string(*percent).size() != space + 1) return std::nullopt;
  return static_cast<double>(*percent) / 100.0;
}

bool vips_pass_done(std::string_view line) {
  // The end line carries trailing spaces that blank out the progress line it overwrites.
  const std::size_t end = line.find_last_not_of(' ');
  if (end == std::string_view::npos || line[end] != 's') return false;
  const std::size_t done = line.rfind(": done in ");
  return done != std::string_view::npos && done + 10 < end;
}

std::optional<std::uint64_t> vips_pass_pixels(std::string_view line) {
  const std::size_t tail = line.find(" pixels,");
  if (tail == std::string_view::npos) return std::nullopt;
  const auto height = number_before(line, tail);
  const std::size_t times = line.rfind(" x ", tail);
  if (!height || times == std::string_view::npos) return std::nullopt;
  const auto width = number_before(line, times);
  if (!width) return std::nullopt;
  return *width * *height;
}

double silent_encode_estimate(std::uint64_t pixels, std::chrono::duration<double> elapsed) {
  const double expected = std::max(1.0, static_cast<double>(pixels) / kHeifPixelsPerSecond);
  // Held below the end however long it takes: only the run's end is the end.
  const double t = std::max(0.0, elapsed.count());
  return kEstimateCeiling * t / (t + expected);
}

VipsProgressReader::VipsProgressReader(ProgressFn progress, bool encodes_after_pass)
    : progress_(std::move(progress)), encodes_after_pass_(encodes_after_pass) {}

VipsProgressReader::~VipsProgressReader() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

void VipsProgressReader::on_line(std::string_view line) {
  const auto fraction = vips_progress_fraction(line);
  if (!encodes_after_pass_) {
    if (fraction) progress_(*fraction);
    return;
  }
  const std::lock_guard lock(mutex_);
  // Once the encode is under way the estimate alone moves the bar, which must not go back.
  if (encode_began_ || stopping_) return;
  last_line_ = Clock::now();
  if (!watcher_.joinable()) watcher_ = std::thread([this] { watch_for_encode(); });
  if (const auto pixels = vips_pass_pixels(line)) pixels_ = *pixels;
  if (vips_pass_done(line) || (fraction && *fraction >= 1.0)) {
    begin_encode(last_line_);
  } else if (fraction) {
    progress_(*fraction * kHeifPassShare);
  }
}

void VipsProgressReader::begin_encode(Clock::time_point since) {
  encode_began_ = since;
  progress_(kHeifPassShare);
}

void VipsProgressReader::watch_for_encode() {
  std::unique_lock lock(mutex_);
  while (!stop_.wait_for(lock, kEstimateStep, [this] { return stopping_; })) {
    const auto now = Clock::now();
    if (!encode_began_) {
      if (now - last_line_ < kQuietPass) continue;
      begin_encode(last_line_);
    }
    const double share = silent_encode_estimate(pixels_, now - *encode_began_);
    progress_(kHeifPassShare + (1.0 - kHeifPassShare) * share);
  }
}

}  // namespace kov::engines
