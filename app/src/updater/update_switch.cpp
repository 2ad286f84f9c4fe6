#include "updater/update_switch.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

#include "kov/engines/unique_fd.hpp"

namespace kov::app {
namespace {

constexpr const char* kMarkerName = "auto-update-off";
constexpr const char* kInstallerLogName = "kovconvert.log";

}  // namespace

std::optional<std::filesystem::path> app_data_dir(const EnvLookup& getenv) {
  return engines::user_places(getenv).data_folder;
}

bool auto_update_enabled(const EnvLookup& getenv) {
  const auto dir = app_data_dir(getenv);
  if (!dir) return true;
  std::error_code ec;
  const auto status = std::filesystem::status(*dir / kMarkerName, ec);
  return ec || !std::filesystem::exists(status);
}

void set_auto_update(bool on, const EnvLookup& getenv) {
  const auto dir = app_data_dir(getenv);
  if (!dir) return;
  const auto marker = *dir / kMarkerName;
  if (on) {
    // unlink, not remove: a folder of that name stays, as a marker the tray cannot switch back.
    (void)::unlink(marker.c_str());
    return;
  }
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  // Only its presence counts: the file is closed at once.
  (void)engines::UniqueFd(::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
}

std::filesystem::path installer_log_path(const EnvLookup& getenv) {
  const auto dir = app_data_dir(getenv);
  return dir ? *dir / kInstallerLogName : std::filesystem::path{};
}

}  // namespace kov::app
