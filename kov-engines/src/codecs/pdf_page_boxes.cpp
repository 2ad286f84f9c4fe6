/*
 * Reads page geometry through the QPDF object library and writes it back. Lookups walk up the
 * /Parent links, so a page takes its CropBox, MediaBox and Rotate from a Pages node above it when
 * it lacks its own. inherited_page_attr normalises the box corners and feeds the other two
 * functions. first_page_size swaps the sides for quarter turns. crop_pdf_pages maps
 * display-relative fractions into user space with user_space_fractions and writes the result as a
 * new CropBox.
 */
#include "codecs/pdf_page_boxes.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <exception>
#include <string>
#include <vector>

#include "codecs/pdf_document_impl.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

// Bounds the Parent walk, so a cyclic or very deep page tree ends with no value instead of
// looping.
constexpr int kMaxInheritanceDepth = 32;

// The value of `key` on the page or the nearest Pages node above it that has it.
std::optional<QPDFObjectHandle> inherited_lookup(QPDF& q, const PdfObjectKey& page, const char* key) {
  QPDFObjectHandle current = q.getObject(to_objgen(page));
  for (int depth = 0; depth < kMaxInheritanceDepth; ++depth) {
    if (!current.isDictionary()) return std::nullopt;
    if (current.hasKey(key)) {
      QPDFObjectHandle value = current.getKey(key);  // references resolve; a broken one is null
      // A key that is present but null ends the search: it does not fall through to the parent's
      // value.
      if (value.isNull()) return std::nullopt;
      return value;
    }
    QPDFObjectHandle parent = current.getKey("/Parent");
    // Only an indirect Parent is followed; a missing or direct one ends the search with no value.
    if (!parent.isIndirect()) return std::nullopt;
    current = parent;
  }
  return std::nullopt;
}

// Degrees brought into [0, modulus).
std::int64_t positive_mod(std::int64_t value, std::int64_t modulus) {
  // C++ % keeps the sign of the dividend, so -90 % 360 is -90 and adding the modulus gives 270.
  const std::int64_t r = value % modulus;
  return r < 0 ? r + modulus : r;
}

// A PDF real as the shortest decimal that reads back as the same 32-bit float (never an exponent).
QPDFObjectHandle pdf_real(double value) {
  std::array<char, 64> buf{};
  const auto [end, ec] =
      std::to_chars(buf.data(), buf.data() + buf.size(), static_cast<float>(value), std::chars_format::fixed);
  // If the fixed text does not fit the buffer, the library formats the double with four decimal
  // places instead.
  if (ec != std::errc()) return QPDFObjectHandle::newReal(value, 4);
  return QPDFObjectHandle::newReal(std::string(buf.data(), end));
}

struct Fractions {
  double left, width, bottom, height;
};

// The displayed page's fractions in user space (origin bottom left of the unrotated page).
Fractions user_space_fractions(const CropFractions& f, std::int64_t rotate) {
  // Any value other than 90, 180 or 270 after reduction is treated as 0. At 0, y is measured down
  // from the top, so y 0.2 with height 0.3 gives bottom 1 - 0.2 - 0.3 = 0.5. At 90, the displayed
  // x becomes the user-space bottom.
  switch (positive_mod(rotate, 360)) {
    case 90: return {f.y, f.height, f.x, f.width};
    case 180: return {1.0 - f.x - f.width, f.width, f.y, f.height};
    case 270: return {1.0 - f.y - f.height, f.height, 1.0 - f.x - f.width, f.width};
    default: return {f.x, f.width, 1.0 - f.y - f.height, f.height};
  }
}

}  // namespace

std::optional<PageBox> inherited_page_attr(const PdfDocument& document, const PdfObjectKey& page) {
  try {
    QPDF& q = *document.impl().qpdf;
    std::optional<QPDFObjectHandle> box = inherited_lookup(q, page, "/CropBox");
    // MediaBox is looked up only when no CropBox exists anywhere up the chain, so an inherited
    // CropBox wins over the page's own MediaBox.
    if (!box) box = inherited_lookup(q, page, "/MediaBox");
    if (!box || !box->isArray()) return std::nullopt;
    std::vector<double> numbers;
    for (QPDFObjectHandle item : box->getArrayAsVector()) {
      // Items that are not numbers are dropped before counting, so only the count of numeric items
      // has to be four.
      if (item.isNumber()) numbers.push_back(item.getNumericValue());
    }
    if (numbers.size() != 4) return std::nullopt;
    PageBox result;
    // Corners may come in either order: [612 792 0 0] gives left 0, right 612, bottom 0, top 792.
    result.left = std::min(numbers[0], numbers[2]);
    result.right = std::max(numbers[0], numbers[2]);
    result.bottom = std::min(numbers[1], numbers[3]);
    result.top = std::max(numbers[1], numbers[3]);
    // Rotate has its own inheritance walk, independent of where the box was found; a non-integer
    // leaves 0.
    if (auto rotate = inherited_lookup(q, page, "/Rotate"); rotate && rotate->isInteger()) {
      result.rotate = rotate->getIntValue();
    }
    return result;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::pair<double, double>> first_page_size(const PdfDocument& document) {
  const std::vector<PdfObjectKey> pages = pdf_page_keys(document);
  if (pages.empty()) return std::nullopt;
  const std::optional<PageBox> box = inherited_page_attr(document, pages.front());
  if (!box) return std::nullopt;
  const double width = box->right - box->left;
  const double height = box->top - box->bottom;
  // Rotate 90, 270 and -90 all reduce to 90 here, so a 612 x 792 box with Rotate 90 reports 792 x
  // 612.
  if (positive_mod(box->rotate, 180) == 90) return std::pair{height, width};
  return std::pair{width, height};
}

[[nodiscard]] std::expected<void, PdfOpError> crop_pdf_pages(PdfDocument& document, const CropFractions& fractions) {
  const std::vector<PdfObjectKey> pages = pdf_page_keys(document);
  try {
    QPDF& q = *document.impl().qpdf;
    for (const PdfObjectKey& key : pages) {
      // Each page is measured against its own inherited box, so pages of different sizes get the
      // same relative crop.
      const std::optional<PageBox> box = inherited_page_attr(document, key);
      if (!box) return std::unexpected(PdfOpError::unreadable());
      const Fractions f = user_space_fractions(fractions, box->rotate);
      const double w = box->right - box->left;
      const double h = box->top - box->bottom;
      // With box 0..612 by 0..792, rotate 0, and fractions x 0.1, width 0.5, y 0.2, height 0.3: x0
      // is 61.2, x1 is 367.2, y0 is 396 and y1 is 633.6.
      const double x0 = box->left + w * f.left;
      const double y0 = box->bottom + h * f.bottom;
      const double x1 = x0 + w * f.width;
      const double y1 = y0 + h * f.height;
      QPDFObjectHandle page = q.getObject(to_objgen(key));
      if (!page.isDictionary()) return std::unexpected(PdfOpError::unreadable());
      QPDFObjectHandle crop = QPDFObjectHandle::newArray();
      for (const double v : {x0, y0, x1, y1}) crop.appendItem(pdf_real(v));
      // The box is set on the page dictionary itself, so it overrides any CropBox inherited from a
      // Pages node.
      page.replaceKey("/CropBox", crop);
      page.removeKey("/TrimBox");
      page.removeKey("/ArtBox");
      page.removeKey("/BleedBox");
      // Set inside the loop, so pages changed before a later failure still leave the document
      // marked edited.
      document.impl().edited = true;
    }
  } catch (const std::exception&) {
    return std::unexpected(PdfOpError::unreadable());
  }
  return {};
}

}  // namespace kov::engines
