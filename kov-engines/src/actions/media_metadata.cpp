#include "actions/media_metadata.hpp"

#include <fmt/format.h>

#include "codecs/jpeg_metadata.hpp"
#include "kov/engines/whole_file.hpp"
#include "runners/ffmpeg_path_arg.hpp"
#include "runners/ffmpeg_runner.hpp"

namespace kov::engines {

using namespace kov::core;

[[nodiscard]] std::expected<std::vector<CleanCover>, EngineError> clean_jpeg_covers(
    const EngineJob& job, const WorkDir& work, std::span<const std::uint32_t> covers) {
  std::vector<CleanCover> clean;
  if (covers.empty()) return clean;
  // One run writes every cover's picture as the source holds it, one file each.
  ArgList args = {"-hide_banner", "-nostdin", "-v", "error", "-i", ffmpeg_path_arg(job.source.path)};
  const auto copied = [&](std::uint32_t index) { return work / fmt::format("cover-{}.jpg", index); };
  for (const std::uint32_t index : covers) {
    args.insert(args.end(), {"-map", fmt::format("0:{}", index), "-c", "copy", "-frames:v", "1", "-f", "mjpeg",
                             ffmpeg_path_arg(copied(index))});
  }
  if (auto run = run_ffmpeg_plain(job.env.tools, std::move(args), job.cancel); !run) {
    if (run.error().is_cancelled() || run.error().kind == EngineError::Kind::NotFound)
      return std::unexpected(run.error());
    return clean;
  }
  for (const std::uint32_t index : covers) {
    const auto bytes = read_whole_file(copied(index), {.follow_links = false, .regular_only = true, .own_only = true});
    if (!bytes) continue;
    // The picture's data goes on as the source holds it, whole or not: only what it says about
    // itself is taken out.
    const auto stripped = strip_jpeg_metadata(*bytes);
    if (!stripped) continue;
    const auto path = work / fmt::format("clean-{}.jpg", index);
    if (!write_private_file(path, stripped->bytes)) continue;
    clean.push_back({index, ffmpeg_path_arg(path)});
  }
  return clean;
}

}  // namespace kov::engines
