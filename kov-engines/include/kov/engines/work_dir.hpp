#pragma once
// Private work folders: made fresh for one job under the temporary folder and removed with
// everything in them when the job is done.

#include <expected>
#include <filesystem>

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

// Creates a new folder with mode 0700. The name takes the next value of a process-wide counter;
// a name that already exists (possibly planted by someone else) is never used: the next value is
// tried instead. Errors: Failed with the system's text.
[[nodiscard]] std::expected<WorkDir, EngineError> make_work_dir();

// The temporary folder work folders go into: $TMPDIR when set and not empty, else /tmp.
std::filesystem::path temp_root();

}  // namespace kov::engines
