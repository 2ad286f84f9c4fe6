#pragma once
// Documents and pages opened through PDFium inside one PdfiumSession, and page rendering with
// every size checked before a bitmap is made.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "codecs/picture.hpp"
#include "kov/engines/engine_error.hpp"
#include "runners/pdfium_binding.hpp"

namespace kov::engines {

class PdfiumPage;
class RenderedPage;

// An open document with the reader that feeds it (which owns the open file) and its form
// environment; all closed together.
class PdfiumDocument {
 public:
  struct State;
  explicit PdfiumDocument(std::unique_ptr<State> state);
  PdfiumDocument(PdfiumDocument&&) noexcept;
  PdfiumDocument& operator=(PdfiumDocument&&) noexcept;
  ~PdfiumDocument();

  int page_count() const;
  // Unreadable with the file name when PDFium counts the page but cannot load it.
  [[nodiscard]] std::expected<PdfiumPage, EngineError> load_page(int index) const;

 private:
  std::unique_ptr<State> state_;
};

class PdfiumPage {
 public:
  PdfiumPage(const pdfium::Api& api, pdfium::Page page, pdfium::FormHandle form);
  PdfiumPage(PdfiumPage&& other) noexcept;
  PdfiumPage& operator=(PdfiumPage&&) = delete;
  ~PdfiumPage();

  // The displayed page's size in points (rotation applied), as PDFium reports it.
  float width_pt() const;
  float height_pt() const;

  // The page drawn with its annotations and form fields onto opaque white, scaled to
  // width x height pixels, in PDFium's own bitmap. Sizes that are not finite, not positive or too
  // large for a bitmap are Failed, as is a bitmap PDFium cannot allocate.
  [[nodiscard]] std::expected<RenderedPage, EngineError> render(double width_px, double height_px) const;

  // The same, copied out as RGBA bytes.
  [[nodiscard]] std::expected<Picture, EngineError> render_rgba(double width_px, double height_px) const;

  // The page's text within its whole area; empty when its text layer cannot be loaded.
  std::string text() const;

 private:
  const pdfium::Api* api_;
  pdfium::Page page_;
  pdfium::FormHandle form_;
};

// A rendered page in PDFium's bitmap: R, G, B and an alpha byte per pixel (opaque, as the page is
// drawn on white), rows `stride` bytes apart. The bitmap is freed with this object, which must not
// outlive the session it was rendered in.
class RenderedPage {
 public:
  RenderedPage(const pdfium::Api& api, pdfium::Bitmap bitmap, std::uint32_t width, std::uint32_t height,
               std::size_t stride, const std::uint8_t* pixels)
      : api_(&api), bitmap_(bitmap), width_(width), height_(height), stride_(stride), pixels_(pixels) {}
  RenderedPage(RenderedPage&& other) noexcept;
  RenderedPage& operator=(RenderedPage&&) = delete;
  RenderedPage(const RenderedPage&) = delete;
  RenderedPage& operator=(const RenderedPage&) = delete;
  ~RenderedPage();

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  // The pixels as RGB, the alpha byte skipped where they lie.
  PictureView rgb() const { return PictureView{pixels_, width_, height_, stride_, 3, 4}; }
  PictureView rgba() const { return PictureView{pixels_, width_, height_, stride_, 4, 4}; }

 private:
  const pdfium::Api* api_;
  pdfium::Bitmap bitmap_;
  std::uint32_t width_;
  std::uint32_t height_;
  std::size_t stride_;
  const std::uint8_t* pixels_;
};

// open_pdf: Unreadable with the file name when the file cannot be opened, is not a PDF, needs a
// password or has no pages.
[[nodiscard]] std::expected<PdfiumDocument, EngineError> open_pdf(const PdfiumSession& session,
                                                                  const std::filesystem::path& path);

// The page at `dpi` on white, to be read as RGB (RenderedPage::rgb); Failed with the reason when it
// cannot be rendered.
[[nodiscard]] std::expected<RenderedPage, EngineError> render_pdf_page(const PdfiumPage& page, float dpi);

// The rendered pixels copied into a picture of their samples (RGB from rgb(), and so on), for the
// encoders that need one; Failed when there is not enough memory for it.
[[nodiscard]] std::expected<Picture, EngineError> copy_picture(const PictureView& pixels);

// Most pixels a rendered page may have (1 GiB as BGRA): beyond it the bitmap is refused rather
// than risking the process on an allocation the system may grant but cannot back.
inline constexpr std::uint64_t kMaxRenderPixels = std::uint64_t{1} << 28;

}  // namespace kov::engines
