#include "actions/animation_frames.hpp"

#include <fmt/format.h>

#include "kov/core/try.hpp"

namespace kov::engines {

std::string first_frames_of(const std::filesystem::path& input, std::uint32_t frames) {
  return fmt::format("{}[n={},fail_on=truncated]", path_to_string(input), frames);
}

[[nodiscard]] std::expected<std::uint32_t, EngineError> frames_that_read(const VipsTool& tool,
                                                                         const std::filesystem::path& input,
                                                                         std::uint32_t frames) {
  // The probes report no progress of their own: the job's progress follows its saves.
  VipsTool probe = tool;
  probe.progress = {};
  // "avg" reads every pixel of every frame asked for and prints one number.
  const auto reads = [&](std::uint32_t n) -> std::expected<bool, EngineError> {
    const VipsRun run = KOV_TRY(run_vips_watched(probe, {"avg", first_frames_of(input, n)}));
    if (tool.cancel.is_set()) return std::unexpected(EngineError::cancelled());
    return run.success;
  };
  if (frames == 0 || KOV_TRY(reads(frames))) return frames;
  std::uint32_t good = 0;
  std::uint32_t bad = frames;
  while (bad - good > 1) {
    const std::uint32_t mid = good + (bad - good) / 2;
    (KOV_TRY(reads(mid)) ? good : bad) = mid;
  }
  return good;
}

}  // namespace kov::engines
