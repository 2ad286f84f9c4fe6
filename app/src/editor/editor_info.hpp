#pragma once
// What the editor page learns about an edit before it shows anything: its kind, the items' names,
// and the first item's size in the unit the crop rectangle comes back in (pixels, or points for
// a PDF page).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "kov/core/format.hpp"
#include "kov/engines/engine_env.hpp"

namespace kov::app {

struct EditorInfo {
  std::string kind;                // "crop" or "background"
  std::vector<std::string> names;  // one per item, in item order
  std::string unit;                // "px" or "pt"
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t edit = 0;  // the edit's number, which the page names in its later commands
  friend bool operator==(const EditorInfo&, const EditorInfo&) = default;
};

// The keys in this order (the edit's number last); names that are not valid UTF-8 carry replacement characters.
std::string editor_info_json(const EditorInfo& info);

// The last component of each path as text; empty for a path without one.
std::vector<std::string> item_names(const std::vector<std::filesystem::path>& paths);

// The item's format by its name, or "Can't read {}" with the whole path.
[[nodiscard]] std::expected<core::Format, std::string> source_format(const std::filesystem::path& path);

// Blocking: measures the first item (PDF page size in points rounded to whole points, a video's
// frame written to "frame.png" in the scratch folder, an image's upright size). An engine failure
// comes back as its display text.
[[nodiscard]] std::expected<EditorInfo, std::string> read_editor_info(const engines::EngineEnv& env,
                                                                      const std::filesystem::path& first,
                                                                      core::Format format, bool crop,
                                                                      std::vector<std::string> names);

}  // namespace kov::app
