#pragma once
// Private work folders: made fresh for one job under the temporary folder and removed with
// everything in them when the job is done; and the other private folders of a run there (the
// editor's scratch folder, the update's download folder), each marked with the run that made it.

#include <expected>
#include <filesystem>
#include <string_view>

#include "kov/engines/engine_error.hpp"

namespace kov::engines {

class WorkDir {
 public:
  explicit WorkDir(std::filesystem::path path) : path_(std::move(path)) {}
  WorkDir(WorkDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  WorkDir& operator=(WorkDir&& other) noexcept;
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  ~WorkDir();

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  void remove() noexcept;
  std::filesystem::path path_;
};

// A new work folder, make_private_temp_folder(scratch_root, "kov"), removed with the WorkDir.
[[nodiscard]] std::expected<WorkDir, EngineError> make_work_dir(const std::filesystem::path& scratch_root);

// A new private folder of this process in the temporary folder `scratch_root` (the places table's
// scratch_root, kov/engines/user_places.hpp), made when missing: "{prefix}-{pid}-XXXXXX" by
// mkdtemp, so nobody can have put anything under its name beforehand, with mode 0700, and with
// this process's mark inside (see mark_private_folder). Errors: Failed with the system's text.
[[nodiscard]] std::expected<std::filesystem::path, EngineError> make_private_temp_folder(
    const std::filesystem::path& scratch_root, std::string_view prefix);

// The file in a private folder that holds its process's mark.
inline constexpr std::string_view kPrivateFolderMarkName = ".kov-process";

// Marks a private folder of this user's in the temporary folder as this process's, so that the
// start-up sweep of a later run can tell whether the process that used it has ended (a folder
// without a mark is left for a day). A failure only leaves the folder unmarked.
void mark_private_folder(const std::filesystem::path& folder);

// Whether the path is a private folder of this user's: a real folder (not a link), owned by this
// user, that nobody else may enter, read or write into. For a folder taken up again by name.
bool is_private_folder(const std::filesystem::path& path);

// Whether the folder's mark names this process.
bool marked_as_this_process(const std::filesystem::path& folder);

}  // namespace kov::engines
