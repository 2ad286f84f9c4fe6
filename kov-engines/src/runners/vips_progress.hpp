#pragma once
// A vips run's fraction done, from what "--vips-progress" prints on its standard output: a line
// with the picture's size when a pixel pass starts ("vips temp-1: 4000 x 3000 pixels, ..."), then
// "vips temp-1: 45% complete" as it goes, and "vips temp-1: done in 1.2s" at its end. Most savers
// write while the pixels pass, so that pass is the run. The HEIF saver (HEIC and AVIF) gathers the
// pixels, then encodes the whole picture without a word, for many times as long: its pass is the
// first tenth of the run, and the rest is an estimate from the picture's size that rises ever more
// slowly towards the end and never reaches it, so the bar keeps moving while the encoder works.
// The encode starts as the last rows are written, which may be before vips reports the pass as
// complete (at 88-99 % on a busy machine, and then nothing until the encode is over), so the
// estimate takes over at the pass's end or once its lines have stopped for a moment, whichever
// comes first.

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
// Whether the line is the one that ends a pass ("... done in 1.2s").
bool vips_pass_done(std::string_view line);
// The pixels of a pass's opening line ("W x H pixels"); none for any other line.
std::optional<std::uint64_t> vips_pass_pixels(std::string_view line);

// The estimate for a silent encode of `pixels`, `elapsed` after it began: 0 at the start, rising
// towards 1 and never reaching it.
double silent_encode_estimate(std::uint64_t pixels, std::chrono::duration<double> elapsed);

class VipsProgressReader {
 public:
  // `encodes_after_pass`: the saver encodes once its pixels are gathered (heifsave).
  VipsProgressReader(ProgressFn progress, bool encodes_after_pass);
  // Stops the estimate; called once the run has ended.
  ~VipsProgressReader();
  VipsProgressReader(const VipsProgressReader&) = delete;
  VipsProgressReader& operator=(const VipsProgressReader&) = delete;

  // One line of the run's standard output, on its reader thread.
  void on_line(std::string_view line);

 private:
  using Clock = std::chrono::steady_clock;
  void begin_encode(Clock::time_point since);
  void watch_for_encode();

  ProgressFn progress_;
  bool encodes_after_pass_;
  // Guards everything below. Progress is reported while it is held, so the reader thread's pass
  // and the watcher's estimate reach the bar in order and it never goes back.
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::uint64_t pixels_ = 0;                       // of the latest pass
  Clock::time_point last_line_;                    // when the pass last said anything
  std::optional<Clock::time_point> encode_began_;  // once the estimate moves the bar
  std::thread watcher_;                            // started by the first line of a HEIF save
};

}  // namespace kov::engines
