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
  if (estimate_.joinable()) estimate_.join();
}

void VipsProgressReader::on_line(std::string_view line) {
  if (const auto pixels = vips_pass_pixels(line)) pixels_ = *pixels;
  const auto fraction = vips_progress_fraction(line);
  if (!fraction) return;
  if (!encodes_after_pass_) {
    progress_(*fraction);
    return;
  }
  progress_(*fraction * kHeifPassShare);
  if (*fraction >= 1.0) estimate_encode(pixels_);
}

void VipsProgressReader::estimate_encode(std::uint64_t pixels) {
  const std::lock_guard lock(mutex_);
  if (stopping_ || estimate_.joinable()) return;
  estimate_ = std::thread([this, pixels] {
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock wait_lock(mutex_);
    while (!stop_.wait_for(wait_lock, kEstimateStep, [this] { return stopping_; })) {
      const double share = silent_encode_estimate(pixels, std::chrono::steady_clock::now() - start);
      wait_lock.unlock();
      progress_(kHeifPassShare + (1.0 - kHeifPassShare) * share);
      wait_lock.lock();
    }
  });
}

}  // namespace kov::engines
