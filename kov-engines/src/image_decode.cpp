#include "kov/engines/image_decode.hpp"

namespace kov {

std::expected<std::filesystem::path, EngineError> decode_image(const VipsTool& tool, const std::filesystem::path& input,
                                                               const std::filesystem::path& work) {
  std::filesystem::path out = work / kDecodedName;
  const auto run = run_vips(tool, {"autorot", path_to_string(input), path_to_string(out) + "[compression=0]"});
  if (!run) return std::unexpected(unreadable_error(input));
  return out;
}

}  // namespace kov
