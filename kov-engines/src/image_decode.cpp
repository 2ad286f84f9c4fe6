#include "kov/engines/image_decode.hpp"

namespace kov {

std::expected<std::filesystem::path, EngineError> decode_image(const VipsTool& tool, const std::filesystem::path& input,
                                                               const std::filesystem::path& work) {
  std::filesystem::path out = work / kDecodedName;
  // Loaders fill a cut-off JPEG, PNG or GIF with gray and call it a success; a truncated source
  // must fail instead of becoming a damaged output.
  const auto run = run_vips(tool, {"autorot", path_to_string(input) + "[fail_on=truncated]",
                                   path_to_string(out) + "[compression=0]"});
  if (!run) return std::unexpected(unreadable_error(input));
  return out;
}

}  // namespace kov
