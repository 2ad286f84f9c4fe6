#pragma once
// Pure naming rules for outputs: the hidden temporary an output is written to before it is
// published, the names of PDF page images and split parts, the output folder, and the page ranges
// a split produces. Nothing here touches the file system.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kov/core/action.hpp"
#include "kov/core/format.hpp"

namespace kov::core {

// An inclusive, 1-based range of pages of one PDF.
struct PageRange {
  std::uint64_t first = 1;
  std::uint64_t last = 1;
  friend bool operator==(const PageRange&, const PageRange&) = default;
};

inline constexpr std::string_view kPartialMarker = ".kovpartial";

// The hidden temporary beside `final_path`: ".NAME.kovpartial", NAME the file name as lossy text.
std::filesystem::path partial_output_path(const std::filesystem::path& final_path);

// "STEM 007.png": the page zero-padded to at least three digits, then the format's identifier.
std::string page_image_name(std::string_view stem, std::uint64_t page, Format format);

// "STEM 004.pdf" for a single page, "STEM 001-003.pdf" for a longer range.
std::string split_part_name(std::string_view stem, const PageRange& range);

// The destination when given, else the input's parent folder (empty for a bare name or a root).
std::filesystem::path output_dir(const std::filesystem::path& input,
                                 const std::optional<std::filesystem::path>& destination);

// The parts of a split: one per page without specs, else one per spec with its end held to the
// page count. None for an empty document or a spec starting past the last page.
std::optional<std::vector<PageRange>> split_ranges(std::span<const PageSpec> specs, std::uint64_t page_count);

}  // namespace kov::core
