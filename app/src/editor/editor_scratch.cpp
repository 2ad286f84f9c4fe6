#include "editor/editor_scratch.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <optional>
#include <system_error>

#include "kov/core/try.hpp"
#include "kov/engines/whole_file.hpp"
#include "kov/engines/work_dir.hpp"

namespace kov::app {

using namespace kov::engines;

namespace {

namespace fs = std::filesystem;

// Taken file names are skipped, but not forever.
constexpr int kMaxNames = 1000;

std::string numbered(std::string_view stem, int n, std::string_view ext) {
  return n == 0 ? fmt::format("{}.{}", stem, ext) : fmt::format("{}-{}.{}", stem, n, ext);
}

// An empty private file, never made over an entry that is already there, a link included.
[[nodiscard]] std::expected<void, int> create_exclusive(const fs::path& path) {
  if (auto made = write_private_file(path, {}); !made) return std::unexpected(made.error().value());
  return {};
}

std::string plain_name() { return fmt::format("kov-editor-{}", static_cast<long>(::getpid())); }

// The folder "kov-editor-{pid}-XXXXXX" this run made in `root` when another user had the plain name.
std::optional<fs::path> folder_made_instead(const fs::path& root) {
  const std::string prefix = plain_name() + "-";
  std::error_code ec;
  for (const auto& item : fs::directory_iterator(root, ec)) {
    if (item.path().filename().native().starts_with(prefix) && is_private_folder(item.path()) &&
        marked_as_this_process(item.path()))
      return item.path();
  }
  return std::nullopt;
}

}  // namespace

[[nodiscard]] std::expected<fs::path, EngineError> fresh_file_in(const fs::path& folder, std::string_view file_name) {
  fs::path path = folder / file_name;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(failed_from_errno(errno));
  if (auto made = create_exclusive(path); !made) return std::unexpected(failed_from_errno(made.error()));
  return path;
}

[[nodiscard]] std::expected<fs::path, EngineError> new_file_in(const fs::path& folder, std::string_view stem,
                                                               std::string_view ext) {
  int err = EEXIST;
  for (int n = 0; n < kMaxNames; ++n) {
    fs::path path = folder / numbered(stem, n, ext);
    auto made = create_exclusive(path);
    if (made) return path;
    err = made.error();
    if (err != EEXIST) break;
  }
  return std::unexpected(failed_from_errno(err));
}

[[nodiscard]] std::expected<fs::path, EngineError> editor_scratch_folder(const fs::path& scratch_root) {
  const fs::path& root = scratch_root;
  std::error_code ec;
  fs::create_directories(root, ec);  // a failure shows in mkdir below
  const fs::path path = root / plain_name();
  if (::mkdir(path.c_str(), 0700) == 0) {
    // The umask may have taken the owner's own bits; nobody else ever gets any.
    ::chmod(path.c_str(), 0700);
    mark_private_folder(path);
    return path;
  }
  if (errno != EEXIST) return std::unexpected(failed_from_errno(errno));
  if (is_private_folder(path)) {
    // This run's, or left by an earlier run with the same pid: this run's from now on.
    if (!marked_as_this_process(path)) mark_private_folder(path);
    return path;
  }
  // Someone else has the plain name: the folder this run made instead, or a new one.
  if (auto made_before = folder_made_instead(root)) return *made_before;
  return make_private_temp_folder(root, "kov-editor");
}

void remove_editor_scratch_folder(const fs::path& scratch_root) {
  const fs::path plain = scratch_root / plain_name();
  std::optional<fs::path> folder;
  if (is_private_folder(plain) && marked_as_this_process(plain))
    folder = plain;
  else
    folder = folder_made_instead(scratch_root);
  if (!folder) return;
  std::error_code ec;
  fs::remove_all(*folder, ec);  // a failure leaves it to the sweep of the next start
}

[[nodiscard]] std::expected<fs::path, EngineError> editor_temp_path(const fs::path& scratch_root,
                                                                    std::string_view file_name) {
  return fresh_file_in(KOV_TRY(editor_scratch_folder(scratch_root)), file_name);
}

[[nodiscard]] std::expected<fs::path, EngineError> new_editor_temp_file(const fs::path& scratch_root,
                                                                        std::string_view stem, std::string_view ext) {
  return new_file_in(KOV_TRY(editor_scratch_folder(scratch_root)), stem, ext);
}

}  // namespace kov::app
