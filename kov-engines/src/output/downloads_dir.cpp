/*
 * Creates the download folder and any missing parents, turning a filesystem error into a Failed
 * error.
 */
#include "output/downloads_dir.hpp"

namespace kov::engines {

[[nodiscard]] std::expected<void, EngineError> ensure_downloads_dir(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(failed_from(ec));
  return {};
}

}  // namespace kov::engines
