#include "actions/image_write.hpp"

#include <fmt/format.h>

#include "actions/animation_frames.hpp"
#include "actions/image_decode.hpp"
#include "actions/image_encode.hpp"
#include "actions/image_progress.hpp"
#include "kov/core/try.hpp"
#include "kov/engines/tool_run.hpp"
#include "kov/engines/work_dir.hpp"
#include "runners/vips_header.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

// GIF and WebP hold animations; an animated source keeps every frame when its target can hold
// them too, and gives its first frame to any other target.
bool can_animate(Format format) { return format == Format::Gif || format == Format::Webp; }

// The source's frame count when the job keeps an animation, else none (the first frame only).
std::optional<std::uint32_t> kept_frames(const ToolDirs& tools, const std::filesystem::path& input, Format source,
                                         Format target, const CancelFlag& cancel) {
  if (!can_animate(source) || !can_animate(target)) return std::nullopt;
  const auto pages = vipsheader_u32(tools, cancel, input, "n-pages");
  if (pages && *pages > 1) return pages;
  return std::nullopt;
}

// The output from the source in one vips run, turned upright on the way: no intermediate, no
// other process. A source its saver can stream is read by the saver itself, which leaves vips's
// standard output free for its progress; one that "autorot" must turn is saved to the run's
// standard output. Done (true), or not done and worth trying in steps (false).
[[nodiscard]] std::expected<bool, EngineError> write_in_one_pass(const VipsTool& tool,
                                                                 const std::filesystem::path& input, Format format,
                                                                 const ImageWriting& writing,
                                                                 const OutputTarget& output) {
  const VipsSaver saver = KOV_TRY(image_saver(writing));
  if (const auto streamed = streamed_source_arg(input, format)) {
    return one_pass_done(KOV_TRY(run_vips_saver(tool, saver, *streamed, writing.metadata, output)));
  }
  const auto run = KOV_TRY(run_vips_saving(tool, {"autorot", source_arg(input)}, saver, writing.metadata, output));
  return one_pass_done(run);
}

// The first frame upright: in one pass where nothing has to happen between loading and saving,
// else decoded into the work folder first (the first half of the job) and encoded from there.
[[nodiscard]] EngineResult write_first_frame(const EngineJob& job, const ImageWriting& writing,
                                             const JobProgress& progress) {
  VipsTool tool = KOV_TRY(find_vips(job.env.tools, job.cancel));
  const std::filesystem::path& input = job.source.path;
  if (saved_by_vips(writing.target) && !decodes_through_png(input, job.source.format)) {
    tool.progress = progress.part(0, 1);
    if (KOV_TRY(write_in_one_pass(tool, input, job.source.format, writing, job.output))) return {};
  }
  const WorkDir work = KOV_TRY(make_work_dir(job.env.scratch_root));
  tool.progress = progress.part(0, 0.5);
  const auto decoded = KOV_TRY(decode_image(tool, input, job.source.format, work.path()));
  tool.progress = progress.part(0.5, 1);
  if (writing.palette) return vips_save_with(tool, palette_png_saver(), decoded, writing.metadata, job.output);
  return encode_image(tool, decoded, writing.target, writing.quality, writing.metadata, job.output, work.path());
}

// One save of the animation's first `frames` frames: done (true), or the source could not be read
// that far (false). A save that could not write its output is Failed; a frame lost on the way is a
// read that failed too.
[[nodiscard]] std::expected<bool, EngineError> save_frames(const VipsTool& tool, const EngineJob& job,
                                                           const VipsSaver& saver, const std::string& input_arg,
                                                           Metadata metadata, std::uint32_t frames) {
  const auto run = KOV_TRY(run_vips_saver(tool, saver, input_arg, metadata, job.output));
  if (!run.success) {
    if (run.write_failed) return std::unexpected(EngineError::failed(tool_failure_text(run.stderr_tail)));
    if (job.cancel.is_set()) return std::unexpected(EngineError::cancelled());
    return false;
  }
  const auto written = vipsheader_u32(job.env.tools, job.cancel, job.output, "n-pages");
  if (job.cancel.is_set()) return std::unexpected(EngineError::cancelled());
  return written == frames;
}

// Every frame of an animation, read from the source as the saver goes. Whatever keeps the source
// from being read whole, a failed run or a frame missing from the output, is the source's:
// Unreadable, as a failed decode is; unless the job keeps the frames that read, which are then
// saved instead.
[[nodiscard]] EngineResult write_every_frame(const EngineJob& job, const ImageWriting& writing, std::uint32_t frames,
                                             const JobProgress& progress) {
  VipsTool tool = KOV_TRY(find_vips(job.env.tools, job.cancel));
  tool.progress = progress.part(0, 1);
  const VipsSaver saver = KOV_TRY(image_saver(writing));
  const std::filesystem::path& input = job.source.path;
  if (KOV_TRY(save_frames(tool, job, saver, every_frame_of(input).native(), writing.metadata, frames))) return {};
  if (!writing.keep_frames_that_read) return std::unexpected(unreadable_error(input));
  // A source whose every frame reads failed the save for another reason, which fewer frames would
  // only hide.
  const std::uint32_t readable = KOV_TRY(frames_that_read(tool, input, frames));
  if (readable > 0 && readable < frames &&
      KOV_TRY(save_frames(tool, job, saver, first_frames_of(input, readable), writing.metadata, readable))) {
    return {};
  }
  return std::unexpected(unreadable_error(input));
}

}  // namespace

VipsSaver palette_png_saver() {
  return VipsSaver{"pngsave", ".png", {{"palette", ""}, {"Q", "80"}, {"effort", "7"}, {"compression", "9"}}};
}

VipsSaver palette_gif_saver(std::uint32_t bitdepth) {
  // Fewer colours, and pixels that barely change from the frame before left transparent, so that
  // the frame stores only what moved.
  return VipsSaver{"gifsave", ".gif", {{"bitdepth", fmt::format("{}", bitdepth)}, {"interframe_maxerror", "4"}}};
}

[[nodiscard]] std::expected<VipsSaver, EngineError> image_saver(const ImageWriting& writing) {
  if (writing.palette) return writing.target == Format::Gif ? palette_gif_saver() : palette_png_saver();
  if (writing.target == Format::Jpg) return jpg_saver(writing.quality);
  return vips_saver(writing.target, writing.quality);
}

bool saved_by_vips(Format target) {
  switch (target) {
    case Format::Jpg:
    case Format::Png:
    case Format::Heic:
    case Format::Webp:
    case Format::Avif:
    case Format::Tiff:
    case Format::Gif: return true;
    default: return false;
  }
}

[[nodiscard]] std::expected<bool, EngineError> one_pass_done(const VipsRun& run) {
  if (run.success) return true;
  if (run.write_failed) return std::unexpected(EngineError::failed(tool_failure_text(run.stderr_tail)));
  return false;
}

[[nodiscard]] EngineResult write_image(const EngineJob& job, const ImageWriting& writing) {
  const JobProgress progress(job.progress);
  if (const auto frames = kept_frames(job.env.tools, job.source.path, job.source.format, writing.target, job.cancel)) {
    return write_every_frame(job, writing, *frames, progress);
  }
  return write_first_frame(job, writing, progress);
}

}  // namespace kov::engines
