#pragma once
// Page geometry read from the objects: the visible box with inheritance through the page tree,
// the size of the first page as displayed, and cropping every page to one relative rectangle.

#include <cstdint>
#include <expected>
#include <optional>
#include <utility>

#include "codecs/pdf_document.hpp"
#include "kov/core/crop_geometry.hpp"

namespace kov::engines {

// A page's CropBox (else MediaBox) in points, normalised so left <= right and bottom <= top, and
// its Rotate in degrees (0 unless an integer).
struct PageBox {
  double left = 0.0;
  double bottom = 0.0;
  double right = 0.0;
  double top = 0.0;
  std::int64_t rotate = 0;
  friend bool operator==(const PageBox&, const PageBox&) = default;
};

// None when neither box is found (looking up at most 32 dictionaries of the Parent chain) or the
// box is not an array of exactly four numbers.
std::optional<PageBox> inherited_page_attr(const PdfDocument& document, const PdfObjectKey& page);

// (width, height) in points of the first page as it is displayed: swapped for 90 and 270 degrees.
std::optional<std::pair<double, double>> first_page_size(const PdfDocument& document);

// Sets every page's CropBox to the same fractions of its own displayed box (y measured down from
// the displayed top) and drops its TrimBox, ArtBox and BleedBox; MediaBox stays. Unreadable for a
// page without a usable box; pages changed before it stay changed in memory.
[[nodiscard]] std::expected<void, PdfOpError> crop_pdf_pages(PdfDocument& document,
                                                             const core::CropFractions& fractions);

}  // namespace kov::engines
