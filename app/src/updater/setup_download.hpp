#pragma once
// Where a newer version's setup program is downloaded to, and the download itself: a private folder
// that this run makes under the temporary folder, the file named after the feed's version, its
// partial download beside it, and the execute bit only once the digest has matched.

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "kov/engines/engine_error.hpp"
#include "kov/engines/http_agent.hpp"
#include "updater/update_feed.hpp"

namespace kov::app {

// The run's download folder "kov-update-{pid}-XXXXXX" in the temporary folder `scratch_root` (the
// places table's, kov/engines/user_places.hpp), made on first use
// by make_private_temp_folder (mode 0700, a name nobody can have planted, marked as this run's so a
// later start removes it once this run has ended). Made anew when it is gone or is no longer a
// folder of ours with mode 0700. Used by the update thread only, so it needs no lock.
class SetupFolder {
 public:
  explicit SetupFolder(std::filesystem::path scratch_root) : scratch_root_(std::move(scratch_root)) {}

  [[nodiscard]] std::expected<std::filesystem::path, engines::EngineError> get();

 private:
  std::filesystem::path scratch_root_;
  std::optional<std::filesystem::path> path_;
};

// folder/"KovConvert-Setup-{version}"; the version must have passed is_file_name_safe_version.
std::filesystem::path setup_program_path(const std::filesystem::path& folder, std::string_view version);

// Downloads and verifies the installer into the folder within `limits` and makes it executable by
// its owner alone. Errors: those of download_verified (nothing is left then), or Failed with the
// system's text.
[[nodiscard]] std::expected<std::filesystem::path, engines::EngineError> download_setup_program(
    SetupFolder& folder, const Download& installer, std::string_view version, const engines::HttpLimits& limits);

}  // namespace kov::app
