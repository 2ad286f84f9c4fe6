#include "actions/animation_sharing.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "actions/animation_frames.hpp"
#include "actions/image_decode.hpp"
#include "actions/image_write.hpp"
#include "actions/sharing_fit.hpp"
#include "actions/sharing_ladder.hpp"
#include "kov/core/try.hpp"
#include "kov/engines/tool_run.hpp"
#include "kov/engines/work_dir.hpp"
#include "runners/vips_header.hpp"
#include "runners/vips_tool.hpp"

namespace kov::engines {

namespace {

// The source as the tries read it: every frame, or only those that read.
struct FramesRead {
  std::string input_arg;
  std::uint32_t frames;
};

// One try written into `stem`.gif: done (true), or the source could not be read that far, a run
// that failed or a frame lost on the way (false). A try that could not write is Failed.
[[nodiscard]] std::expected<bool, EngineError> make_try(const VipsTool& tool, const FramesRead& source,
                                                        const AnimationRung& rung, const std::filesystem::path& stem) {
  const std::string name = vips_stdout_name(palette_gif_saver(rung.bits), Metadata::Drop, vips_strip_option(tool.vips));
  const auto run = KOV_TRY(run_vips_watched(tool, {"thumbnail", source.input_arg, path_to_string(stem) + name,
                                                   fmt::format("{}", rung.side), "--size", "down"}));
  if (tool.cancel.is_set()) return std::unexpected(EngineError::cancelled());
  if (!run.success) {
    if (run.write_failed) return std::unexpected(EngineError::failed(tool_failure_text(run.stderr_tail)));
    return false;
  }
  const std::filesystem::path made = stem.string() + ".gif";
  const auto written = vipsheader_u32(tool.tools, tool.cancel, made, "n-pages");
  if (tool.cancel.is_set()) return std::unexpected(EngineError::cancelled());
  return written == source.frames;
}

[[nodiscard]] std::expected<std::uintmax_t, EngineError> size_of(const std::filesystem::path& file) {
  std::error_code ec;
  const std::uintmax_t n = std::filesystem::file_size(file, ec);
  if (ec) return std::unexpected(failed_from(ec));
  return n;
}

}  // namespace

[[nodiscard]] EngineResult share_animation(const EngineJob& job, std::uint64_t budget, const JobProgress& progress) {
  const std::filesystem::path& input = job.source.path;
  VipsTool tool = KOV_TRY(find_vips(job.env.tools, job.cancel));
  const WorkDir work = KOV_TRY(make_work_dir(job.env.scratch_root));
  const auto header = read_image_header(tool.tools, job.cancel, input).value_or(ImageHeader{});
  if (!header.pages) return std::unexpected(unreadable_error(input));
  const std::vector<AnimationRung> rungs = animation_rungs(first_size(header));
  FramesRead source{every_frame_of(input).native(), *header.pages};
  bool every_frame = true;
  const auto count = static_cast<double>(rungs.size());
  for (std::size_t k = 0; k < rungs.size(); ++k) {
    if (job.cancel.is_set()) return std::unexpected(EngineError::cancelled());
    tool.progress = progress.part(static_cast<double>(k) / count, static_cast<double>(k + 1) / count);
    const std::filesystem::path stem = work.path() / fmt::format("c{}", k);
    if (!KOV_TRY(make_try(tool, source, rungs[k], stem))) {
      // Damaged past its first frames: the frames before the damage are shared, once found.
      if (!every_frame) return std::unexpected(unreadable_error(input));
      // A source whose every frame reads failed the try for another reason, which fewer frames
      // would only hide.
      const std::uint32_t readable = KOV_TRY(frames_that_read(tool, input, source.frames));
      if (readable == 0 || readable == source.frames) return std::unexpected(unreadable_error(input));
      source = FramesRead{first_frames_of(input, readable), readable};
      every_frame = false;
      if (!KOV_TRY(make_try(tool, source, rungs[k], stem))) return std::unexpected(unreadable_error(input));
    }
    const std::filesystem::path made = stem.string() + ".gif";
    if (KOV_TRY(size_of(made)) <= budget) {
      KOV_TRY(job.output.copy_from(made));
      return {};
    }
    // Only a try that fits is ever used.
    std::error_code ignored;
    std::filesystem::remove(made, ignored);
  }
  return std::unexpected(does_not_fit_error(input, budget));
}

}  // namespace kov::engines
