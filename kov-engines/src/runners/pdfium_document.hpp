#pragma once
// Documents and pages opened through PDFium inside one PdfiumSession, and page rendering with
// every size checked before a bitmap is made.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "kov/engines/engine_error.hpp"
#include "codecs/picture.hpp"
#include "runners/pdfium_binding.hpp"

namespace kov {

class PdfiumPage;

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
  std::expected<PdfiumPage, EngineError> load_page(int index) const;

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
  // width x height pixels: RGBA bytes. Sizes that are not finite, not positive or too large for
  // a bitmap are a failure, as is a bitmap PDFium cannot allocate.
  std::expected<Picture, std::string> render_rgba(double width_px, double height_px) const;

  // The page's text within its whole area; empty when its text layer cannot be loaded.
  std::string text() const;

 private:
  const pdfium::Api* api_;
  pdfium::Page page_;
  pdfium::FormHandle form_;
};

// open_pdf: Unreadable with the file name when the file cannot be opened, is not a PDF, needs a
// password or has no pages.
std::expected<PdfiumDocument, EngineError> open_pdf(const PdfiumSession& session, const std::filesystem::path& path);

// The page at `dpi` as 8-bit RGB on white; Failed with the reason when it cannot be rendered.
std::expected<Picture, EngineError> render_pdf_page(const PdfiumPage& page, float dpi);

// Most pixels a rendered page may have (1 GiB as BGRA): beyond it the bitmap is refused rather
// than risking the process on an allocation the system may grant but cannot back.
inline constexpr std::uint64_t kMaxRenderPixels = std::uint64_t{1} << 28;

}  // namespace kov
