#include "links/scheme_files.hpp"

#include "kov/engines/own_folder.hpp"

namespace kov::app {

namespace fs = std::filesystem;

desktop::SchemeFiles scheme_files(const engines::EnvLookup& environment) {
  const engines::UserPlaces places = engines::user_places(environment);
  return desktop::SchemeFiles{
      places.applications_folder,
      places.mimeapps_folder,
      [](const fs::path& folder, const std::string& name) -> std::expected<std::optional<std::string>, std::string> {
        auto bytes = engines::read_own_file(folder, name, kMaxMimeappsFile);
        if (!bytes) return std::unexpected(bytes.error().text());
        return std::move(*bytes);
      },
      [](const fs::path& folder, const std::string& name, std::string_view bytes) -> std::expected<void, std::string> {
        if (auto saved = engines::replace_own_file(folder, name, bytes); !saved)
          return std::unexpected(saved.error().text());
        return {};
      },
  };
}

}  // namespace kov::app
