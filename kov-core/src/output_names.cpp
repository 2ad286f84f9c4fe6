#include "kov/core/output_names.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "kov/core/lossy_text.hpp"
#include "path_parts.hpp"

namespace kov::core {

std::filesystem::path partial_output_path(const std::filesystem::path& final_path) {
  const PathParts parts = split_path(final_path.native());
  // Lossy text keeps the temporary's name printable; the final name keeps its own bytes.
  const std::string name = fmt::format(".{}{}", lossy_utf8(parts.name), kPartialMarker);
  return std::filesystem::path(std::string(parts.parent)) / name;
}

std::string page_image_name(std::string_view stem, std::uint64_t page, Format format) {
  return fmt::format("{} {:03}.{}", stem, page, format_identifier(format));
}

std::string split_part_name(std::string_view stem, const PageRange& range) {
  if (range.first == range.last) return fmt::format("{} {:03}.pdf", stem, range.first);
  return fmt::format("{} {:03}-{:03}.pdf", stem, range.first, range.last);
}

std::filesystem::path output_dir(const std::filesystem::path& input,
                                 const std::optional<std::filesystem::path>& destination) {
  if (destination) return *destination;
  return std::filesystem::path(std::string(split_path(input.native()).parent));
}

std::optional<std::vector<PageRange>> split_ranges(std::span<const PageSpec> specs, std::uint64_t page_count) {
  if (page_count == 0) return std::nullopt;
  std::vector<PageRange> ranges;
  if (specs.empty()) {
    // Counted so that a page count of the largest value still ends.
    for (std::uint64_t page = 1;; ++page) {
      ranges.push_back({page, page});
      if (page == page_count) break;
    }
    return ranges;
  }
  ranges.reserve(specs.size());
  for (const PageSpec& spec : specs) {
    if (spec.start > page_count) return std::nullopt;
    ranges.push_back({spec.start, std::min(spec.end.value_or(page_count), page_count)});
  }
  return ranges;
}

}  // namespace kov::core
