#pragma once
// A scanned document for the PDF benchmarks: pages that are one JPEG each, made here.

#include <cstdint>
#include <filesystem>

namespace kov::bench {

// Pages of width x height pixel scans (300 dpi) at JPEG `quality` until the file holds `pages`
// pages or reaches `min_bytes`, whichever needs more pages. False when it cannot be written.
bool write_scanned_pdf(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                       std::uint32_t quality, int pages, std::uint64_t min_bytes);

}  // namespace kov::bench
