#include "kov/engines/work_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "kov/core/try.hpp"
#include "kov/engines/whole_file.hpp"
#include "output/private_folder_mark.hpp"
#include "output/process_mark.hpp"

namespace kov::engines {

WorkDir& WorkDir::operator=(WorkDir&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

WorkDir::~WorkDir() { remove(); }

void WorkDir::remove() noexcept {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);  // a failure only leaves scratch files behind
}

std::expected<WorkDir, EngineError> make_work_dir(const std::filesystem::path& scratch_root) {
  return WorkDir(KOV_TRY(make_private_temp_folder(scratch_root, "kov")));
}

std::expected<std::filesystem::path, EngineError> make_private_temp_folder(const std::filesystem::path& scratch_root,
                                                                           std::string_view prefix) {
  const std::filesystem::path& root = scratch_root;
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (ec) return std::unexpected(failed_from(ec));
  std::string name = (root / fmt::format("{}-{}-XXXXXX", prefix, static_cast<long>(::getpid()))).native();
  if (::mkdtemp(name.data()) == nullptr) return std::unexpected(failed_from_errno(errno));
  // The umask may have taken the owner's own bits; nobody else ever gets any.
  ::chmod(name.c_str(), 0700);
  std::filesystem::path folder(std::move(name));
  mark_private_folder(folder);
  return folder;
}

void mark_private_folder(const std::filesystem::path& folder) {
  const auto mark = this_process_mark();
  if (!mark) return;
  const std::filesystem::path file = folder / kPrivateFolderMarkName;
  // A failure only leaves the folder unmarked (kept for a day by the start-up sweep).
  (void)write_private_file(file, process_mark_text(*mark) + "\n", {.replace = true});
}

bool is_private_folder(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

bool marked_as_this_process(const std::filesystem::path& folder) {
  const auto mark = this_process_mark();
  return mark && read_private_folder_mark(folder) == mark;
}

}  // namespace kov::engines
