#pragma once
// A vips run's fraction done, from what "--vips-progress" prints on its standard output: a line
// with the picture's size when a pixel pass starts ("vips temp-1: 4000 x 3000 pixels, ..."), then
// "vips temp-1: 45% complete" as it goes. Most savers write while the pixels pass, so that pass is
// the run. The HEIF saver (HEIC and AVIF) only gathers the pixels then, and encodes the whole
// picture afterwards without a word, for many times as long: its pass is the first tenth of the
// run, and the rest is an estimate from the picture's size that rises ever more slowly towards
// the end and never reaches it, so the bar keeps moving while the encoder works.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "kov/engines/engine_types.hpp"

namespace kov::engines {

// The percentage of a progress line, as a fraction; none for any other line.
std::optional<double> vips_progress_fraction(std::string_view line);
// The pixels of a pass's opening line ("W x H pixels"); none for any other line.
std::optional<std::uint64_t> vips_pass_pixels(std::string_view line);

// The estimate for a silent encode of `pixels`, `elapsed` after it began: 0 at the start, rising
// towards 1 and never reaching it.
double silent_encode_estimate(std::uint64_t pixels, std::chrono::duration<double> elapsed);

class VipsProgressReader {
 public:
  // `encodes_after_pass`: the saver encodes only once its pixel pass is over (heifsave).
  VipsProgressReader(ProgressFn progress, bool encodes_after_pass);
  // Stops the estimate; called once the run has ended.
  ~VipsProgressReader();
  VipsProgressReader(const VipsProgressReader&) = delete;
  VipsProgressReader& operator=(const VipsProgressReader&) = delete;

  // One line of the run's standard output, on its reader thread.
  void on_line(std::string_view line);

 private:
  void estimate_encode(std::uint64_t pixels);

  ProgressFn progress_;
  bool encodes_after_pass_;
  std::uint64_t pixels_ = 0;  // of the latest pass; touched by the reader thread only
  // Guards `stopping_` and the start of `estimate_`, which the reader thread makes and the
  // destructor ends; taken alone.
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::thread estimate_;
};

}  // namespace kov::engines
