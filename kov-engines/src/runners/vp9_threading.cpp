/*
 * Adds row-based multithreading to an ffmpeg argument list right after its VP9 encoder choice,
 * leaving every other argument in place, and picks a thread count capped at 16.
 */
#include "runners/vp9_threading.hpp"

#include <algorithm>
#include <string>
#include <thread>

namespace kov::engines {

using namespace kov::core;

namespace {

constexpr unsigned kMaxVp9Threads = 16;

}  // namespace

std::optional<ArgList> with_vp9_threading(const ArgList& args, unsigned threads) {
  // Only the first "-c:v" "libvpx-vp9" pair gets the options; the bound i + 1 < size keeps args[i
  // + 1] in range.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] != "-c:v" || args[i + 1] != "libvpx-vp9") continue;
    ArgList out(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(i + 2));
    out.insert(out.end(), {"-row-mt", "1"});
    if (threads > 0) out.insert(out.end(), {"-threads", std::to_string(threads)});
    out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(i + 2), args.end());
    return out;
  }
  return std::nullopt;
}

unsigned vp9_thread_count() { return std::min(std::thread::hardware_concurrency(), kMaxVp9Threads); }

}  // namespace kov::engines
