#pragma once
// Reading single header fields of an image file with vipsheader ("-f FIELD"), and the rules the
// engine draws from them.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kov/engines/engine_types.hpp"
#include "kov/engines/tool_dirs.hpp"

namespace kov::engines {

// The last line a tool printed, written by an output-reader thread and read by the caller once the
// run has returned.
struct OutputSlot {
  std::mutex mutex;  // guards `text`; never held while taking another lock
  std::string text;
};

// Stores the line, trimmed of white space, in the slot (the last line printed wins).
void capture_output_line(OutputSlot& slot, std::string_view line);

// The trimmed value vipsheader printed for the field (empty when it printed nothing); none when
// vipsheader is missing, cannot run or fails.
std::optional<std::string> vipsheader_field(const ToolDirs& tools, const CancelFlag& cancel, std::string_view field,
                                            const std::filesystem::path& file);

// An optional "+" and one or more ASCII digits, at most 4294967295; anything else gives none.
std::optional<std::uint32_t> parse_header_u32(std::string_view text);

std::optional<std::uint32_t> vipsheader_u32(const ToolDirs& tools, const CancelFlag& cancel,
                                            const std::filesystem::path& file, std::string_view field);

// The header fields the engine decides by, as one "vipsheader -a" run prints them (a field missing
// from its output is none).
struct ImageHeader {
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::string> bands;
  std::optional<std::string> interpretation;
  std::optional<std::string> coding;
  std::optional<std::uint32_t> orientation;
  std::optional<std::uint32_t> pages;  // "n-pages"

  // The size seen upright: orientations 5 to 8 turn the picture by a quarter.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> upright_size() const;
  // An orientation that turns or mirrors the picture (2 to 8).
  bool turned() const { return orientation && *orientation >= 2 && *orientation <= 8; }
};

// The fields from the lines of "vipsheader -a" ("name: value"; the first line, which begins with
// the file's name, is no field).
ImageHeader parse_image_header(const std::vector<std::string>& lines);

// Every field of the file's header from one vipsheader run; none when vipsheader is missing, cannot
// run or fails.
std::optional<ImageHeader> read_image_header(const ToolDirs& tools, const CancelFlag& cancel,
                                             const std::filesystem::path& file);

// The band count taken for an image with an alpha band: exactly "2" or "4".
bool bands_mean_alpha(const std::optional<std::string>& bands);

struct BandInfo {
  std::optional<std::string> bands;  // as vipsheader printed it; none when it could not be read
  bool alpha = false;
};

// The band count and whether one band is alpha. Four bands are alpha unless the image is CMYK (its
// fourth band is black ink, not coverage) or LabQ-coded CIELab (four packed colour bands).
BandInfo band_info(const ImageHeader& header);
// The same from the file's header, read in one vipsheader run.
BandInfo band_info(const ToolDirs& tools, const CancelFlag& cancel, const std::filesystem::path& file);

inline bool has_alpha_band(const ToolDirs& tools, const CancelFlag& cancel, const std::filesystem::path& file) {
  return band_info(tools, cancel, file).alpha;
}

// One gray band, with or without alpha.
inline bool bands_mean_gray(const std::optional<std::string>& bands) { return bands == "1" || bands == "2"; }

}  // namespace kov::engines
