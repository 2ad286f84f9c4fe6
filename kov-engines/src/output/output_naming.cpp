/*
 * Picks output paths that the caller's taken predicate calls free, trying the plain stem first and
 * then the stem followed by " 2", " 3" and so on. The wrappers derive the stem from the source and
 * the folder from output_dir. Each namer captures its arguments so it can plan again at any later
 * time. The last two functions build the file names that go inside a folder output.
 */
#include "output/output_naming.hpp"

#include <fmt/format.h>

#include "kov/core/lossy_text.hpp"

namespace kov::engines {

using namespace kov::core;

std::filesystem::path unique_output_path(const std::filesystem::path& folder, std::string_view stem,
                                         std::optional<std::string_view> extension, const TakenFn& taken) {
  // The extension goes after the number, giving "report 2.pdf" rather than "report.pdf 2".
  auto candidate = [&](std::string name) {
    if (extension) name = fmt::format("{}.{}", name, *extension);
    return folder / name;
  };
  std::filesystem::path path = candidate(std::string(stem));
  // Each candidate is rebuilt from the bare stem. If "report.pdf" and "report 2.pdf" are taken,
  // the result is "report 3.pdf".
  for (std::uint64_t n = 2; taken(path); ++n) path = candidate(fmt::format("{} {}", stem, n));
  return path;
}

std::filesystem::path output_path_for_target(const std::filesystem::path& source, Format format,
                                             const std::optional<std::string>& suffix,
                                             const std::optional<std::filesystem::path>& destination,
                                             const TakenFn& taken) {
  std::string stem = file_stem_string(source);
  // The suffix becomes part of the stem, so any number follows it: "reportSUFFIX 2.EXT".
  if (suffix) stem += *suffix;
  return unique_output_path(output_dir(source, destination), stem, format_identifier(format), taken);
}

std::filesystem::path labelled_folder_path(const std::filesystem::path& source, Format format,
                                           const std::optional<std::filesystem::path>& destination,
                                           const TakenFn& taken) {
  // The label is inside the name and there is no extension, so a clash gives "report (LABEL) 2".
  const std::string name = fmt::format("{} ({})", file_stem_string(source), format_label(format));
  return unique_output_path(output_dir(source, destination), name, std::nullopt, taken);
}

std::filesystem::path pages_folder_path(const std::filesystem::path& source,
                                        const std::optional<std::filesystem::path>& destination, const TakenFn& taken) {
  const std::string name = fmt::format("{} (Pages)", file_stem_string(source));
  return unique_output_path(output_dir(source, destination), name, std::nullopt, taken);
}

std::filesystem::path archive_path(std::span<const std::filesystem::path> inputs,
                                   const std::optional<std::filesystem::path>& destination, const TakenFn& taken) {
  // The single input's whole file name is kept, so "notes.txt" becomes "notes.txt.zip".
  const std::string base = inputs.size() == 1 ? lossy_path_text(inputs.front().filename()) : "Archive";
  // Callers refuse an empty list first; should one slip through, name it like several inputs.
  const std::filesystem::path first = inputs.empty() ? std::filesystem::path() : inputs.front();
  return unique_output_path(output_dir(first, destination), base, "zip", taken);
}

Namer suffixed_output_namer(std::filesystem::path source, Format format, std::optional<std::string> suffix,
                            std::optional<std::filesystem::path> destination) {
  // Captured by value, the closure owns its own copies and stays valid after the caller's
  // arguments are gone.
  return [=](const TakenFn& taken) { return output_path_for_target(source, format, suffix, destination, taken); };
}

Namer page_image_namer(std::filesystem::path source, Format format, std::optional<std::filesystem::path> destination) {
  return [=](const TakenFn& taken) { return output_path_for_target(source, format, std::nullopt, destination, taken); };
}

Namer page_folder_namer(std::filesystem::path source, Format format, std::optional<std::filesystem::path> destination) {
  return [=](const TakenFn& taken) { return labelled_folder_path(source, format, destination, taken); };
}

// This plans directly in the given folder, with no output_dir lookup, and always uses the pdf
// extension.
Namer split_part_namer(std::filesystem::path folder, std::string base_name) {
  return [=](const TakenFn& taken) { return unique_output_path(folder, base_name, "pdf", taken); };
}

Namer split_folder_namer(std::filesystem::path source, std::optional<std::filesystem::path> destination) {
  return [=](const TakenFn& taken) { return pages_folder_path(source, destination, taken); };
}

Namer archive_namer(std::vector<std::filesystem::path> inputs, std::optional<std::filesystem::path> destination) {
  return [=](const TakenFn& taken) { return archive_path(inputs, destination, taken); };
}

std::vector<std::string> page_image_names(std::string_view stem, std::uint64_t first, std::uint64_t last,
                                          Format format) {
  std::vector<std::string> names;
  // When first equals last, the result is one name. For first 3 and last 5, the names are for
  // pages 3, 4 and 5.
  if (first > last) return names;
  // Counted so that a last page of the largest value still ends.
  for (std::uint64_t page = first;; ++page) {
    names.push_back(page_image_name(stem, page, format));
    if (page == last) break;
  }
  return names;
}

std::vector<std::string> split_part_names(std::string_view stem, std::span<const PageRange> ranges) {
  std::vector<std::string> names;
  names.reserve(ranges.size());
  // Names follow the order of the ranges, one for each, with space reserved up front.
  for (const auto& range : ranges) names.push_back(split_part_name(stem, range));
  return names;
}

}  // namespace kov::engines
