/*
 * Carries out the PDF actions other than splitting, sharing and page images. Each public engine
 * runs a private helper inside catch_failures, so an exception from the libraries becomes a Failed
 * result. Most helpers load the source through load_pdf_document, change the document in memory,
 * and write it with save_pdf into the output target. Conversion instead takes the text of all
 * pages from PDFium and writes it whole, or as DOCX.
 */
#include "actions/pdf_actions.hpp"

#include <fmt/format.h>

#include <cmath>

#include "actions/pdf_compress_settings.hpp"
#include "actions/pdf_job_guards.hpp"
#include "actions/pdf_render.hpp"
#include "codecs/docx_writer.hpp"
#include "codecs/pdf_image_recompress.hpp"
#include "codecs/pdf_page_boxes.hpp"
#include "kov/core/crop_geometry.hpp"
#include "kov/core/lossy_text.hpp"
#include "kov/core/saturate.hpp"
#include "kov/core/try.hpp"
#include "kov/engines/documents.hpp"
#include "kov/engines/whole_file.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

// A side in points as whole units for the crop geometry: rounded, at least 1.
std::uint32_t whole_points(double points) {
  // The saturating cast keeps huge values within range, and the floor of 1 keeps a tiny page from
  // giving a zero side; for example 0.4 pt rounds to 0 and becomes 1, while 595.3 pt becomes 595.
  return std::max<std::uint32_t>(1, saturating_cast<std::uint32_t>(std::round(points)));
}

[[nodiscard]] std::expected<void, EngineError> convert(const EngineEnv& env, const std::filesystem::path& source,
                                                       Format target, const OutputTarget& output) {
  auto text = KOV_TRY(pdf_text(env, source));
  // Any target other than Docx gets the plain text as it is, with pages separated by blank lines.
  if (target == Format::Docx) return write_docx_from_text(text, output);
  KOV_TRY(output.write_whole(text));
  return {};
}

[[nodiscard]] std::expected<void, EngineError> compress(const std::filesystem::path& source, const OutputTarget& output,
                                                        const CancelFlag& cancel) {
  // The cancel flag is polled through the lambda while images are re-encoded (at most 1654 px a
  // side, quality 70).
  auto document = KOV_TRY(load_recompressed_pdf(source, cancel));
  return save_pdf(document, output);
}

[[nodiscard]] std::expected<void, EngineError> remove_metadata(const std::filesystem::path& source,
                                                               const OutputTarget& output) {
  auto document = KOV_TRY(load_pdf_document(source));
  strip_pdf_metadata(document);
  return save_pdf(document, output);
}

[[nodiscard]] std::expected<void, EngineError> crop(const std::filesystem::path& source, const CropRect& rect,
                                                    const OutputTarget& output) {
  auto document = KOV_TRY(load_pdf_document(source));
  // The rectangle is in points of the first page, so only that page's size sets the geometry.
  const auto size = first_page_size(document);
  // A document whose first page has no size is reported as Unreadable, like a file that does not
  // load.
  if (!size) return std::unexpected(unreadable_error(source));
  const std::uint32_t width = whole_points(size->first);
  const std::uint32_t height = whole_points(size->second);
  // The rectangle is clamped to the page before it becomes fractions, and the same fractions crop
  // every page, so pages of other sizes are cut in proportion.
  const CropFractions fractions = crop_fractions(clamp_crop(rect, width, height), width, height);
  KOV_TRY(crop_pdf_pages(document, fractions));
  return save_pdf(document, output);
}

}  // namespace

[[nodiscard]] std::expected<PdfDocument, EngineError> load_pdf_document(const std::filesystem::path& source) {
  auto document = read_pdf_document(source);
  // A protected document is checked first, so the user learns why it can't be changed. Every other
  // read failure becomes Unreadable.
  if (!document && document.error().kind == PdfOpError::Kind::Protected) {
    return std::unexpected(
        EngineError::message(fmt::format("{} is protected and can't be changed", lossy_path_text(source.filename()))));
  }
  if (!document) return std::unexpected(unreadable_error(source));
  return std::move(*document);
}

[[nodiscard]] std::expected<PdfDocument, EngineError> load_recompressed_pdf(const std::filesystem::path& source,
                                                                            const CancelFlag& cancel) {
  auto document = KOV_TRY(load_pdf_document(source));
  KOV_TRY(
      recompress_pdf_images(document, kRecompressMaxSide, kRecompressQuality, [&cancel] { return cancel.is_set(); }));
  return document;
}

[[nodiscard]] std::expected<void, EngineError> save_pdf(PdfDocument& document, const OutputTarget& output) {
  // The target is opened afresh, and the file is moved into the writer, which owns it from then
  // on.
  auto file = KOV_TRY(output.rewrite());
  KOV_TRY(write_pdf_document(document, std::move(file)));
  return {};
}

[[nodiscard]] std::expected<std::pair<double, double>, EngineError> pdf_page_size(const std::filesystem::path& source) {
  // Same first-page check as crop, under catch_failures because it is called outside any engine.
  return catch_failures([&]() -> std::expected<std::pair<double, double>, EngineError> {
    auto document = KOV_TRY(load_pdf_document(source));
    const auto size = first_page_size(document);
    if (!size) return std::unexpected(unreadable_error(source));
    return *size;
  });
}

[[nodiscard]] EngineResult convert_pdf(const EngineJob& job) {
  return catch_failures(
      [&] { return convert(job.env, job.source.path, std::get<act::Convert>(job.action).target, job.output); });
}

[[nodiscard]] EngineResult compress_pdf(const EngineJob& job) {
  return catch_failures([&] { return compress(job.source.path, job.output, job.cancel); });
}

[[nodiscard]] EngineResult remove_pdf_metadata(const EngineJob& job) {
  return catch_failures([&] { return remove_metadata(job.source.path, job.output); });
}

[[nodiscard]] EngineResult crop_pdf(const EngineJob& job) {
  // Dereferences the rectangle without a check: a Crop job must arrive with its rectangle set.
  return catch_failures([&] { return crop(job.source.path, *std::get<act::Crop>(job.action).rect, job.output); });
}

}  // namespace kov::engines
