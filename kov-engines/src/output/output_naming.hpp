#pragma once
// Choosing free output names: the planners ("report.pdf", "report 2.pdf", ...), the namers that
// tie a planner to one job, and the file names inside a folder output. A planner asks a taken
// predicate about each candidate; the publishing code passes name_taken.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kov/core/format.hpp"
#include "kov/core/output_names.hpp"

namespace kov::engines {

using TakenFn = std::function<bool(const std::filesystem::path&)>;

// Called with a taken predicate, returns a planned path the predicate does not call taken. Called
// once to plan, and again at publishing time whenever the planned name has been taken meanwhile.
using Namer = std::function<std::filesystem::path(const TakenFn&)>;

// "STEM.EXT" in `folder`, else "STEM 2.EXT", "STEM 3.EXT"... (no extension: "STEM", "STEM 2").
std::filesystem::path unique_output_path(const std::filesystem::path& folder, std::string_view stem,
                                         std::optional<std::string_view> extension, const TakenFn& taken);

// The source's stem plus the suffix, with the format's extension, in output_dir(source, destination).
std::filesystem::path output_path_for_target(const std::filesystem::path& source, core::Format format,
                                             const std::optional<std::string>& suffix,
                                             const std::optional<std::filesystem::path>& destination,
                                             const TakenFn& taken);

// The folder "STEM (LABEL)" for the page images of a PDF.
std::filesystem::path labelled_folder_path(const std::filesystem::path& source, core::Format format,
                                           const std::optional<std::filesystem::path>& destination,
                                           const TakenFn& taken);

// The folder "STEM (Pages)" for the parts of a split PDF.
std::filesystem::path pages_folder_path(const std::filesystem::path& source,
                                        const std::optional<std::filesystem::path>& destination, const TakenFn& taken);

// "NAME.zip" after the single input's whole file name, "Archive.zip" for several, in the first
// input's output folder. `inputs` must not be empty.
std::filesystem::path archive_path(std::span<const std::filesystem::path> inputs,
                                   const std::optional<std::filesystem::path>& destination, const TakenFn& taken);

Namer suffixed_output_namer(std::filesystem::path source, core::Format format, std::optional<std::string> suffix,
                            std::optional<std::filesystem::path> destination);
Namer page_image_namer(std::filesystem::path source, core::Format format,
                       std::optional<std::filesystem::path> destination);
Namer page_folder_namer(std::filesystem::path source, core::Format format,
                        std::optional<std::filesystem::path> destination);
Namer split_part_namer(std::filesystem::path folder, std::string base_name);
Namer split_folder_namer(std::filesystem::path source, std::optional<std::filesystem::path> destination);
Namer archive_namer(std::vector<std::filesystem::path> inputs, std::optional<std::filesystem::path> destination);

// "STEM 001.png" ... one per page from first to last; empty when first > last.
std::vector<std::string> page_image_names(std::string_view stem, std::uint64_t first, std::uint64_t last,
                                          core::Format format);

// "STEM 001.pdf", "STEM 002-005.pdf" ... one per range, in order.
std::vector<std::string> split_part_names(std::string_view stem, std::span<const core::PageRange> ranges);

}  // namespace kov::engines
