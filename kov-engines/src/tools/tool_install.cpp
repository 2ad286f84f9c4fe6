#include "tools/tool_install.hpp"

#include <fmt/format.h>

#include <mutex>
#include <system_error>

#include "kov/core/try.hpp"
#include "kov/engines/own_folder.hpp"
#include "kov/engines/verified_download.hpp"
#include "tools/tool_archive.hpp"
#include "tools/tools_manifest.hpp"

namespace kov::engines {
namespace {

namespace fs = std::filesystem;

// The install lock: guards no data; held by ensure_tool from its re-check to the end of an
// installation so that installs never overlap. Nothing else is taken while it is held.
std::mutex& install_lock() {
  static std::mutex lock;
  return lock;
}

bool is_installable(std::string_view tool) { return tool == "pandoc" || tool == "typst"; }

}  // namespace

[[nodiscard]] std::expected<void, EngineError> install_tool_from_manifest(std::string_view manifest_url,
                                                                          std::string_view tool,
                                                                          const fs::path& install_dir,
                                                                          const CancelFlag& cancel) {
  auto manifest = KOV_TRY(fetch_tools_manifest(manifest_url, cancel));
  const auto entry = manifest.find(tool);
  if (entry == manifest.end())
    return std::unexpected(EngineError::failed(fmt::format("{} is not in the manifest", tool)));

  // A folder of the program's own: the user's alone, like the others.
  if (auto made = make_private_folders(install_dir); !made) return std::unexpected(failed_from(made.error()));

  const fs::path archive = install_dir / fmt::format("{}.zip", tool);
  auto result = download_verified(entry->second.url, entry->second.sha256, archive, cancel);
  if (result) result = extract_tool_archive(archive, tool, install_dir);
  std::error_code ec;
  fs::remove(archive, ec);
  return result;
}

[[nodiscard]] std::expected<fs::path, EngineError> ensure_tool(const ToolDirs& dirs, std::string_view tool,
                                                               const CancelFlag& cancel) {
  if (auto found = find_tool(dirs, tool)) return *found;
  if (!is_installable(tool) || !dirs.install_dir) return std::unexpected(EngineError::not_found(std::string(tool)));

  std::lock_guard lock(install_lock());
  const fs::path program = *dirs.install_dir / std::string(tool);
  // Another job may have installed it while this one waited for the lock.
  if (find_tool(ToolDirs{{*dirs.install_dir}, std::nullopt}, tool)) return program;

  auto installed = install_tool_from_manifest(tools_manifest_url(), tool, *dirs.install_dir, cancel);
  if (installed) return program;
  if (installed.error().kind == EngineError::Kind::Failed) {
    return std::unexpected(EngineError::failed(fmt::format("couldn't download {} ({})", tool, installed.error().text)));
  }
  return std::unexpected(std::move(installed.error()));
}

}  // namespace kov::engines
