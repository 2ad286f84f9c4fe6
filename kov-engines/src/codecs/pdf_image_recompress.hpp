#pragma once
// Re-encoding a PDF's large or uncompressed 8-bit gray and RGB images as JPEG, keeping each new
// JPEG only where it is smaller than what the file held.

#include <cstdint>
#include <expected>
#include <functional>

#include "codecs/pdf_document.hpp"

namespace kov::engines {

// Asked before each object; true stops the work with Cancelled.
using PdfCancelCheck = std::function<bool()>;

// Visits every object in (number, generation) order. An image qualifies when it is an 8-bit
// DeviceGray or DeviceRGB image without Decode or ImageMask whose samples can be decoded (a JPEG,
// Flate data, unfiltered samples, or a filter chain the object library can undo). It is scaled to
// fit max_side x max_side when its larger side exceeds that, encoded as JPEG at `quality`, and
// replaced only when the JPEG is strictly shorter. Images that do not qualify are left exactly as
// they are. Fails only with Cancelled, or Failed with the JPEG encoder's text; images replaced
// before then stay replaced in memory.
// The pixel work (decoding, scaling, encoding) runs on a few threads, as many as the cores up to
// three; the result is the same, byte for byte, as one image after the other.
[[nodiscard]] std::expected<void, PdfOpError> recompress_pdf_images(PdfDocument& document, std::uint32_t max_side,
                                                                    std::uint8_t quality, const PdfCancelCheck& cancel);

// The same with `workers` threads (at least one).
[[nodiscard]] std::expected<void, PdfOpError> recompress_pdf_images(PdfDocument& document, std::uint32_t max_side,
                                                                    std::uint8_t quality, const PdfCancelCheck& cancel,
                                                                    unsigned workers);

}  // namespace kov::engines
