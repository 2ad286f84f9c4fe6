#include "updater/update_switch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "kov/engines/engine_error.hpp"
#include "kov/engines/own_folder.hpp"

namespace kov::app {

using engines::errno_code;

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
  // Another user's folder in its place holds no marker of ours.
  const auto folder = engines::open_own_folder(*dir, engines::MissingFolder::Fail);
  if (!folder) return true;
  struct stat st {};
  return ::fstatat(folder->get(), kMarkerName, &st, AT_SYMLINK_NOFOLLOW) != 0;
}

std::expected<void, std::string> set_auto_update(bool on, const EnvLookup& getenv) {
  const auto dir = app_data_dir(getenv);
  if (!dir) return std::unexpected("there is no folder for it (neither LOCALAPPDATA nor HOME is set)");
  const auto folder = engines::open_own_folder(*dir, on ? engines::MissingFolder::Fail : engines::MissingFolder::Make);
  // No folder: no marker, so on already.
  if (on && !folder && folder.error() == std::errc::no_such_file_or_directory) return {};
  if (!folder) return std::unexpected(engines::OwnFileError{*dir, folder.error()}.text());
  if (on) {
    // unlink, not remove: a folder of that name stays, as a marker the tray cannot switch back.
    if (::unlinkat(folder->get(), kMarkerName, 0) != 0 && errno != ENOENT)
      return std::unexpected(engines::OwnFileError{*dir / kMarkerName, errno_code(errno)}.text());
    return {};
  }
  // Only its presence counts: the file is emptied and closed at once. A link or a FIFO under the
  // name is left alone (and still counts as present).
  const auto marker = engines::open_own_file_to_append(folder->get(), kMarkerName);
  if (!marker && auto_update_enabled(getenv))
    return std::unexpected(engines::OwnFileError{*dir / kMarkerName, marker.error()}.text());
  if (marker) (void)::ftruncate(marker->get(), 0);
  return {};
}

std::filesystem::path installer_log_path(const EnvLookup& getenv) {
  const auto dir = app_data_dir(getenv);
  return dir ? *dir / kInstallerLogName : std::filesystem::path{};
}

}  // namespace kov::app
