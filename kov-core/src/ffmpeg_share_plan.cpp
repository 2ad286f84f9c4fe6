// Compress for Sharing: bitrates that fill 92 % of a byte budget, and the ffmpeg lines that use them.
#include <algorithm>

#include <fmt/format.h>

#include "kov/core/ffmpeg_plan.hpp"
#include "kov/core/saturate.hpp"

namespace kov::core {

namespace {

// kbit/s that fill 92 % of the budget. A duration below 0.1 s, or NaN, counts as 0.1 s so the
// division never blows up; an infinite one gives 0 and the clamps below take over.
double total_kbps(std::uint64_t target_bytes, double duration) {
  const double seconds = duration >= 0.1 ? duration : 0.1;
  return static_cast<double>(target_bytes) * 8.0 * 0.92 / seconds / 1000.0;
}

std::uint32_t clamp_kbps(double v, double lo, double hi) {
  return saturating_cast<std::uint32_t>(std::clamp(v, lo, hi));
}

std::string kbps_text(std::uint64_t kbps) { return fmt::format("{}k", kbps); }

}  // namespace

std::uint32_t audio_share_kbps(std::uint64_t target_bytes, double duration) {
  return clamp_kbps(total_kbps(target_bytes, duration), 32.0, 128.0);
}

SharePlan share_plan(std::uint64_t target_bytes, double duration, bool has_audio) {
  const double total = total_kbps(target_bytes, duration);
  SharePlan plan;
  plan.audio_kbps = has_audio ? clamp_kbps(total * 0.125, 48.0, 128.0) : 0u;
  plan.video_kbps = clamp_kbps(total - static_cast<double>(plan.audio_kbps), 100.0, 8000.0);
  if (plan.video_kbps >= 2000) {
    plan.max_side = 1920;
  } else if (plan.video_kbps >= 1000) {
    plan.max_side = 1280;
  } else if (plan.video_kbps >= 500) {
    plan.max_side = 854;
  } else {
    plan.max_side = 640;
  }
  return plan;
}

ArgList ffmpeg_share_audio_args(std::string_view input, std::string_view output, std::uint32_t kbps, Format source) {
  const bool mp3 = source == Format::Mp3;
  return ffmpeg_common_args(input, {"-vn", "-c:a", mp3 ? "libmp3lame" : "aac", "-b:a", kbps_text(kbps)}, output,
                            mp3 ? "mp3" : "ipod");
}

ArgList ffmpeg_share_video_args(std::string_view input, std::string_view output, const SharePlan& plan) {
  // 64-bit so a plan built by hand with a huge rate cannot wrap the derived limits.
  const std::uint64_t video = plan.video_kbps;
  ArgList extra{
      "-vf",      fmt::format("scale='if(gte(iw,ih),min({0},iw),-2)':'if(gte(iw,ih),-2,min({0},ih))'", plan.max_side),
      "-c:v",     "libx264",
      "-preset",  "medium",
      "-b:v",     kbps_text(video),
      "-maxrate", kbps_text(video * 3 / 2),
      "-bufsize", kbps_text(video * 2),
      "-pix_fmt", "yuv420p",
  };
  if (plan.audio_kbps > 0) {
    extra.insert(extra.end(), {"-c:a", "aac", "-b:a", kbps_text(plan.audio_kbps)});
  } else {
    extra.emplace_back("-an");
  }
  extra.insert(extra.end(), {"-movflags", "+faststart"});
  return ffmpeg_common_args(input, std::move(extra), output, "mp4");
}

}  // namespace kov::core
