#pragma once
// VP9 encodes on every core: libvpx-vp9 encodes one row of blocks after another on one thread
// unless row-based multithreading is asked for. The quality arguments of the plan stay as they are.

#include <optional>

#include "kov/core/ffmpeg_plan.hpp"

namespace kov::engines {

// The argument list with "-row-mt" "1" and "-threads" <threads> placed right after
// "-c:v" "libvpx-vp9"; none when the list does not encode VP9. `threads` 0 leaves "-threads" out
// (ffmpeg then picks its own count).
std::optional<core::ArgList> with_vp9_threading(const core::ArgList& args, unsigned threads);

// The encoder threads for this machine: its processors, at most 16 (libvpx gains nothing beyond
// the tile and row parallelism a frame offers); 0 when the count is unknown.
unsigned vp9_thread_count();

}  // namespace kov::engines
