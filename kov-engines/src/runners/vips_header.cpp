/*
 * Reads image headers by running vipsheader and draws band and orientation answers from them.
 * Single fields come from "vipsheader -f", whose last printed line is captured in an OutputSlot.
 * Whole headers come from one "vipsheader -a" run, whose lines parse_image_header turns into an
 * ImageHeader. Output arrives on a reader thread, so each run guards what it collects with a mutex
 * and reads it only after run_tool returns.
 */
#include "runners/vips_header.hpp"

#include <algorithm>
#include <cctype>

#include "kov/core/lossy_text.hpp"
#include "kov/engines/tool_run.hpp"
#include "runners/vips_tool.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

// vipsheader prints enumerations as "((VipsInterpretation) VIPS_INTERPRETATION_CMYK)".
bool names(std::string_view text, std::string_view word) {
  // Lower-cases a copy so "CMYK" and "cmyk" match alike; the match is a plain substring search
  // anywhere in the text.
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find(word) != std::string::npos;
}

// Four bands that hold no alpha: CMYK ink, or 8-bit CIELab packed into four bands (LabQ coding).
bool four_colour_bands(const ImageHeader& header) {
  if (!header.interpretation) return false;
  if (names(*header.interpretation, "cmyk")) return true;
  // An interpretation containing "lab" counts only with a LabQ coding; a four-band Lab image with
  // another coding gives false, so band_info treats its fourth band as alpha.
  if (!names(*header.interpretation, "lab")) return false;
  return header.coding && names(*header.coding, "labq");
}

}  // namespace

void capture_output_line(OutputSlot& slot, std::string_view line) {
  const std::string_view trimmed = trim_unicode_white(line);
  const std::lock_guard lock(slot.mutex);
  // Each line replaces the previous text, so after the run the slot holds the last line printed.
  slot.text.assign(trimmed);
}

namespace {

// vipsheader_field with the file named by `file_arg`, and `file_fd` (when not -1) handed to the
// child as its descriptor 3.
std::optional<std::string> field_of(const ToolDirs& tools, const CancelFlag& cancel, std::string_view field,
                                    const std::string& file_arg, int file_fd) {
  const auto vipsheader = find_tool(tools, "vipsheader");
  if (!vipsheader) return std::nullopt;
  OutputSlot slot;
  const auto run = run_tool({.program = *vipsheader,
                             .args = {"-f", std::string(field), file_arg},
                             .fd3 = file_fd,
                             .cancel = cancel,
                             .on_stdout = [&](std::string_view line) { capture_output_line(slot, line); }});
  if (!run || !run->success) return std::nullopt;
  const std::lock_guard lock(slot.mutex);
  // A run that succeeded but printed nothing returns an empty string, not none.
  return slot.text;
}

}  // namespace

std::optional<std::string> vipsheader_field(const ToolDirs& tools, const CancelFlag& cancel, std::string_view field,
                                            const std::filesystem::path& file) {
  // -1 hands no descriptor, so vipsheader opens the file by its path.
  return field_of(tools, cancel, field, path_to_string(file), -1);
}

std::optional<std::uint32_t> parse_header_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after every digit, so the uint64 never wraps. "4294967295" gives 4294967295,
    // "4294967296" gives none, "+7" gives 7, and "-7" and "+" give none.
    if (value > 0xFFFF'FFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<std::uint32_t> vipsheader_u32(const ToolDirs& tools, const CancelFlag& cancel,
                                            const std::filesystem::path& file, std::string_view field) {
  const auto text = vipsheader_field(tools, cancel, field, file);
  if (!text) return std::nullopt;
  return parse_header_u32(*text);
}

std::optional<std::uint32_t> vipsheader_u32(const ToolDirs& tools, const CancelFlag& cancel, const OutputTarget& output,
                                            std::string_view field) {
  // Names the output by its tool argument and hands its descriptor to the child as descriptor 3.
  const auto text = field_of(tools, cancel, field, output.tool_path_arg(), output.handed_fd());
  if (!text) return std::nullopt;
  return parse_header_u32(*text);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> ImageHeader::upright_size() const {
  if (!width || !height) return std::nullopt;
  // Orientation 6 on a 4000 x 3000 image gives 3000 x 4000; a missing orientation, or one from 1
  // to 4, keeps the stored order.
  if (orientation && *orientation >= 5 && *orientation <= 8) return std::pair{*height, *width};
  return std::pair{*width, *height};
}

ImageHeader parse_image_header(const std::vector<std::string>& lines) {
  ImageHeader header;
  // Starts at 1 to skip the first line. Names must match exactly, with no surrounding space; only
  // the value is trimmed.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    const std::string value(trim_unicode_white(line.substr(colon + 2)));
    // A later line with the same name overwrites an earlier one, and a numeric value that does not
    // parse leaves that field none.
    if (name == "width") header.width = parse_header_u32(value);
    if (name == "height") header.height = parse_header_u32(value);
    if (name == "bands") header.bands = value;
    if (name == "interpretation") header.interpretation = value;
    if (name == "coding") header.coding = value;
    if (name == "orientation") header.orientation = parse_header_u32(value);
    if (name == "n-pages") header.pages = parse_header_u32(value);
  }
  return header;
}

std::optional<ImageHeader> read_image_header(const ToolDirs& tools, const CancelFlag& cancel,
                                             const std::filesystem::path& file) {
  const auto vipsheader = find_tool(tools, "vipsheader");
  if (!vipsheader) return std::nullopt;
  // Written by the stdout reader thread, read once the run has returned.
  std::mutex mutex;
  std::vector<std::string> lines;
  const auto run = run_tool({.program = *vipsheader,
                             .args = {"-a", path_to_string(file)},
                             .cancel = cancel,
                             .on_stdout = [&](std::string_view line) {
                               const std::lock_guard lock(mutex);
                               lines.emplace_back(line);
                             }});
  if (!run || !run->success) return std::nullopt;
  // Orders the parse after the reader thread's last append.
  const std::lock_guard lock(mutex);
  return parse_image_header(lines);
}

// Decides from the count alone; band_info also looks at interpretation and coding.
bool bands_mean_alpha(const std::optional<std::string>& bands) { return bands == "2" || bands == "4"; }

BandInfo band_info(const ImageHeader& header) {
  BandInfo info{header.bands, false};
  if (info.bands == "2") {
    info.alpha = true;
  } else if (info.bands == "4") {
    // With "4" bands and a CMYK interpretation, alpha stays false; with sRGB it becomes true. Any
    // count other than "2" or "4", or none, leaves it false.
    info.alpha = !four_colour_bands(header);
  }
  return info;
}

BandInfo band_info(const ToolDirs& tools, const CancelFlag& cancel, const std::filesystem::path& file) {
  const auto header = read_image_header(tools, cancel, file);
  // A header that cannot be read gives bands none and alpha false.
  if (!header) return BandInfo{};
  return band_info(*header);
}

}  // namespace kov::engines
