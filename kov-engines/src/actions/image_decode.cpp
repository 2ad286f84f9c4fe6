#include "actions/image_decode.hpp"
#include "kov/core/try.hpp"

namespace kov::engines {

[[nodiscard]] std::expected<std::filesystem::path, EngineError> decode_image(const VipsTool& tool,
                                                                             const std::filesystem::path& input,
                                                                             const std::filesystem::path& work) {
  std::filesystem::path out = work / kDecodedName;
  // Loaders fill a cut-off JPEG, PNG or GIF with gray and call it a success; a truncated source
  // must fail instead of becoming a damaged output.
  const auto run = run_vips(
      tool, {"autorot", path_to_string(input) + "[fail_on=truncated]", path_to_string(out) + "[compression=0]"});
  if (!run) {
    // A stopped job is not the source's fault.
    if (run.error().is_cancelled()) return std::unexpected(run.error());
    return std::unexpected(unreadable_error(input));
  }
  return out;
}

std::filesystem::path every_frame_of(const std::filesystem::path& input) {
  return std::filesystem::path(path_to_string(input) + "[n=-1,fail_on=truncated]");
}

[[nodiscard]] std::expected<DecodedSource, EngineError> decode_source(const ToolDirs& tools,
                                                                      const std::filesystem::path& input,
                                                                      const CancelFlag& cancel, Frames frames) {
  auto vips = find_tool(tools, "vips");
  if (!vips) return std::unexpected(EngineError::not_found("libvips"));
  VipsTool tool{std::move(*vips), tools, cancel};
  auto work = KOV_TRY(make_work_dir());
  if (frames == Frames::All) return DecodedSource{std::move(tool), std::move(work), every_frame_of(input)};
  auto decoded = KOV_TRY(decode_image(tool, input, work.path()));
  return DecodedSource{std::move(tool), std::move(work), std::move(decoded)};
}

}  // namespace kov::engines
