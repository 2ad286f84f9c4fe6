// Remove Metadata of an image. JPEG, PNG and WebP lose their metadata in the container, their
// picture copied through untouched (no decode, no new compression, never larger); the other formats
// are written anew by vips without metadata. Either way the output is looked through before it is
// published: one that still holds anything that tells about the picture's making is an error,
// never a "clean" copy.

#include <fmt/format.h>

#include "actions/image_actions.hpp"
#include "actions/image_decode.hpp"
#include "actions/image_progress.hpp"
#include "actions/image_write.hpp"
#include "codecs/jpeg_codec.hpp"
#include "codecs/jpeg_metadata.hpp"
#include "codecs/metadata_left.hpp"
#include "codecs/png_metadata.hpp"
#include "codecs/webp_metadata.hpp"
#include "kov/core/try.hpp"
#include "kov/engines/whole_file.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

constexpr std::uint32_t kRewriteQuality = 90;

// What an output of the format still holds that tells about its making; none when it holds nothing
// (BMP has no place for any).
std::optional<std::string> metadata_left(Format format, std::string_view bytes) {
  switch (format) {
    case Format::Jpg: return jpeg_metadata_left(bytes);
    case Format::Png: return png_metadata_left(bytes);
    case Format::Webp: return webp_metadata_left(bytes);
    case Format::Tiff: return tiff_metadata_left(bytes);
    case Format::Gif: return gif_metadata_left(bytes);
    case Format::Heic:
    case Format::Avif: return heif_metadata_left(bytes);
    default: return std::nullopt;
  }
}

[[nodiscard]] std::expected<void, EngineError> check_clean(Format format, std::string_view bytes) {
  if (const auto left = metadata_left(format, bytes)) {
    return std::unexpected(EngineError::failed(fmt::format("the output still holds {}", *left)));
  }
  return {};
}

// The source's bytes with their metadata left out by `strip`; a source that is no whole file of its
// format is Unreadable, as a failed decode is.
template <typename Strip>
[[nodiscard]] std::expected<std::string, EngineError> stripped_source(const EngineJob& job, Strip strip) {
  const auto bytes = read_whole_file(job.source.path);
  if (!bytes) return std::unexpected(unreadable_error(job.source.path));
  auto stripped = strip(*bytes);
  if (!stripped) return std::unexpected(unreadable_error(job.source.path));
  return std::move(stripped->bytes);
}

// A JPEG whose copied data must decode without a single warning: a damaged scan is refused rather
// than published with grey blocks.
[[nodiscard]] EngineResult strip_jpeg(const EngineJob& job) {
  const std::string stripped = KOV_TRY(stripped_source(job, strip_jpeg_metadata));
  if (!check_jpeg_decodes(stripped)) return std::unexpected(unreadable_error(job.source.path));
  KOV_TRY(check_clean(Format::Jpg, stripped));
  if (job.cancel.is_set()) return std::unexpected(EngineError::cancelled());
  KOV_TRY(job.output.write_whole(stripped));
  return {};
}

// A PNG or WebP, whose written output is then decoded whole by vips (every frame of an animation):
// data damaged past what a viewer tolerates is refused, as a re-encode from it would be.
[[nodiscard]] EngineResult strip_png_or_webp(const EngineJob& job) {
  const bool png = job.source.format == Format::Png;
  auto read = png ? stripped_source(job, strip_png_metadata) : stripped_source(job, strip_webp_metadata);
  if (!read) return std::unexpected(std::move(read.error()));
  const std::string stripped = std::move(*read);
  KOV_TRY(check_clean(job.source.format, stripped));
  VipsTool tool = KOV_TRY(find_vips(job.env.tools, job.cancel));
  // The decode that checks the output is nearly all of the job's time.
  tool.progress = JobProgress(job.progress).part(0, 1);
  if (job.cancel.is_set()) return std::unexpected(EngineError::cancelled());
  KOV_TRY(job.output.write_whole(stripped));
  const std::string load_options = png ? "[fail_on=error]" : "[n=-1,fail_on=error]";
  const auto run =
      KOV_TRY(run_vips_watched(tool, {"avg", job.output.tool_path_arg() + load_options}, job.output.handed_fd()));
  if (!run.success) return std::unexpected(unreadable_error(job.source.path));
  return {};
}

// Any other format, written anew by vips without metadata and read back to be sure of it.
[[nodiscard]] EngineResult rewrite_without_metadata(const EngineJob& job) {
  KOV_TRY(write_image(job, ImageWriting{job.source.format, kRewriteQuality, Metadata::Drop}));
  if (job.cancel.is_set()) return std::unexpected(EngineError::cancelled());
  const auto written = job.output.read_whole();
  if (!written) return std::unexpected(failed_from(written.error()));
  return check_clean(job.source.format, *written);
}

}  // namespace

[[nodiscard]] EngineResult remove_image_metadata(const EngineJob& job) {
  switch (job.source.format) {
    case Format::Jpg: return strip_jpeg(job);
    case Format::Png:
    case Format::Webp: return strip_png_or_webp(job);
    default: return rewrite_without_metadata(job);
  }
}

}  // namespace kov::engines
