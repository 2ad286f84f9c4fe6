/*
 * Provides this run's private folder for setup downloads and the download into it.
 * SetupFolder::get reuses its folder while it still passes is_private_folder and makes a new one
 * otherwise. download_setup_program names the file after the version, downloads it with its digest
 * checked, and then makes it executable by its owner; it removes the file when that last step
 * fails.
 */
#include "updater/setup_download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "kov/core/try.hpp"
#include "kov/engines/unique_fd.hpp"
#include "kov/engines/verified_download.hpp"
#include "kov/engines/work_dir.hpp"

namespace kov::app {

using namespace kov::engines;

namespace {

// Owner-only read, write and execute, set through the file we made (never through a link).
[[nodiscard]] std::expected<void, EngineError> make_executable(const std::filesystem::path& path) {
  // O_NOFOLLOW makes the open fail on a symbolic link, so the mode change can never reach a link's
  // target. Read-only access is enough for fchmod.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.is_open()) return std::unexpected(failed_from_errno(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(failed_from_errno(errno));
  // A directory or another non-regular file is refused with EINVAL before its mode changes.
  if (!S_ISREG(st.st_mode)) return std::unexpected(failed_from_errno(EINVAL));
  if (::fchmod(fd.get(), 0700) != 0) return std::unexpected(failed_from_errno(errno));
  return {};
}

}  // namespace

[[nodiscard]] std::expected<std::filesystem::path, EngineError> SetupFolder::get() {
  // Checked on every call, so a folder that was removed or altered since is replaced.
  if (path_ && is_private_folder(*path_)) return *path_;
  path_ = KOV_TRY(make_private_temp_folder(scratch_root_, "kov-update"));
  return *path_;
}

std::filesystem::path setup_program_path(const std::filesystem::path& folder, std::string_view version) {
  return folder / fmt::format("KovConvert-Setup-{}", version);
}

[[nodiscard]] std::expected<std::filesystem::path, EngineError> download_setup_program(SetupFolder& folder,
                                                                                       const Download& installer,
                                                                                       std::string_view version,
                                                                                       const HttpLimits& limits) {
  const auto setup = setup_program_path(KOV_TRY(folder.get()), version);
  // Never cancelled: the update thread has nothing that could stop it; its limits end it.
  const CancelFlag never;
  KOV_TRY(download_verified(installer.url, installer.sha256, setup, never, limits));
  if (auto exec = make_executable(setup); !exec) {
    (void)::unlink(setup.c_str());
    return std::unexpected(std::move(exec.error()));
  }
  return setup;
}

}  // namespace kov::app
