#include "actions/pdf_render.hpp"

#include <cmath>
#include <future>
#include <optional>
#include <system_error>

#include "actions/pdf_job_guards.hpp"
#include "codecs/jpeg_codec.hpp"
#include "codecs/png_codec.hpp"
#include "codecs/worker_pool.hpp"
#include "kov/core/try.hpp"
#include "kov/engines/documents.hpp"
#include "kov/engines/whole_file.hpp"
#include "output/output_naming.hpp"
#include "output/output_publishing.hpp"
#include "runners/pdfium_document.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

constexpr float kPageImageDpi = 200.0f;
constexpr std::uint32_t kPageJpegQuality = 90;

// A JPEG straight from the renderer's bitmap; a PNG from a copy of its RGB samples.
[[nodiscard]] std::expected<std::string, EngineError> encode_page(const RenderedPage& page, Format target) {
  std::expected<std::string, CodecError> bytes;
  if (target == Format::Png) {
    auto picture = KOV_TRY(copy_picture(page.rgb()));
    bytes = encode_png(picture);
  } else {
    bytes = encode_jpeg(page.rgb(), kPageJpegQuality);
  }
  return KOV_TRY(std::move(bytes));
}

// The temporary output's whole contents when it is a single file, else its file `name`.
[[nodiscard]] std::expected<void, std::error_code> write_part(TempOutput& temp, bool single, const std::string& name,
                                                              std::string_view bytes) {
  if (single) return temp.target().write_whole(bytes);
  auto file = KOV_TRY(temp.create_part(name));
  KOV_TRY(file.write(bytes));
  return file.close();
}

// Encodes a rendered page and writes it into the temporary output: the part of a page's work that
// needs no PDFium.
[[nodiscard]] std::expected<void, EngineError> encode_and_write(const RenderedPage& page, Format target,
                                                                TempOutput& temp, bool single,
                                                                const std::string& name) {
  return catch_failures([&]() -> std::expected<void, EngineError> {
    const auto bytes = KOV_TRY(encode_page(page, target));
    KOV_TRY(write_part(temp, single, name, bytes));
    return {};
  });
}

// Renders every page and encodes and writes it into the temporary output, on two cores: page i is
// encoded on a worker while page i + 1 renders here, under the PDFium lock. The worker only reads
// the bitmap's pixels; the bitmap is freed here, after its encoding has ended, so that every PDFium
// call stays on this thread. Progress is reported here, in page order, as each page is written.
// The worker is the only one to touch the temporary output meanwhile.
[[nodiscard]] std::expected<void, EngineError> write_pages(const PdfiumDocument& document, int count, Format target,
                                                           TempOutput& temp, const std::vector<std::string>& names,
                                                           const CancelFlag& cancel, const ProgressFn& progress) {
  // The page being encoded and its outcome. Declared before the worker, whose end (on any return)
  // waits for a queued encoding, so the bitmap outlives every use of it.
  std::optional<RenderedPage> encoding;
  std::future<std::expected<void, EngineError>> encoded;
  WorkerPool worker(1);
  // Waits for page i's encoding, then frees its bitmap.
  const auto finish = [&](int i) -> std::expected<void, EngineError> {
    if (!encoding) return {};
    auto result = encoded.get();
    encoding.reset();
    KOV_TRY(std::move(result));
    if (progress) progress(static_cast<double>(i + 1) / static_cast<double>(count));
    return {};
  };
  for (int i = 0; i < count; ++i) {
    if (cancel.is_set()) return std::unexpected(EngineError::cancelled());
    auto page = KOV_TRY(document.load_page(i));
    auto rendered = KOV_TRY(render_pdf_page(page, kPageImageDpi));
    KOV_TRY(finish(i - 1));
    encoding.emplace(std::move(rendered));
    std::promise<std::expected<void, EngineError>> promise;
    encoded = promise.get_future();
    worker.submit([&bitmap = *encoding, target, &temp, single = count == 1, &name = names[static_cast<std::size_t>(i)],
                   promise = std::move(promise)]() mutable {
      promise.set_value(encode_and_write(bitmap, target, temp, single, name));
    });
  }
  return finish(count - 1);
}

}  // namespace

EngineError map_pdf_error(const PdfOpError& error) {
  if (error.kind == PdfOpError::Kind::Cancelled) return EngineError::cancelled();
  return EngineError::failed(error.display());
}

[[nodiscard]] std::expected<void, EngineError> render_pdf_preview(const EngineEnv& env,
                                                                  const std::filesystem::path& source,
                                                                  std::uint16_t width,
                                                                  const std::filesystem::path& output) {
  return catch_failures([&]() -> std::expected<void, EngineError> {
    auto session = KOV_TRY(enter_pdfium(env.tools));
    auto document = KOV_TRY(open_pdf(session, source));
    auto page = KOV_TRY(document.load_page(0));
    const double page_width = page.width_pt();
    const double scale = width / page_width;
    auto picture = page.render_rgba(width, std::round(page.height_pt() * scale));
    if (!picture) return std::unexpected(unreadable_error(source));
    const auto png = KOV_TRY(encode_png(*picture));
    KOV_TRY(write_whole_file(output, png));
    return {};
  });
}

[[nodiscard]] std::expected<std::vector<std::filesystem::path>, EngineError> pdf_to_images(
    const EngineEnv& env, const std::filesystem::path& source, Format target,
    const std::filesystem::path& output_folder, const CancelFlag& cancel, const ProgressFn& progress) {
  return catch_failures([&]() -> std::expected<std::vector<std::filesystem::path>, EngineError> {
    auto session = KOV_TRY(enter_pdfium(env.tools));
    auto document = KOV_TRY(open_pdf(session, source));
    const int count = document.page_count();
    const std::string stem = file_stem_string(source);

    // Output naming takes its lock inside the PDFium lock held here; never the other way round.
    const bool single = count == 1;
    const Namer namer =
        single ? page_image_namer(source, target, output_folder) : page_folder_namer(source, target, output_folder);
    auto temp = KOV_TRY(create_temp_output(namer, single ? OutputKind::File : OutputKind::Folder));
    const std::vector<std::string> names = page_image_names(stem, 1, static_cast<std::uint64_t>(count), target);

    KOV_TRY(write_pages(document, count, target, temp, names, cancel, progress));
    return publish_parts(temp, namer, single, names);
  });
}

[[nodiscard]] std::expected<std::string, EngineError> pdf_text(const EngineEnv& env,
                                                               const std::filesystem::path& source) {
  return catch_failures([&]() -> std::expected<std::string, EngineError> {
    auto session = KOV_TRY(enter_pdfium(env.tools));
    auto document = KOV_TRY(open_pdf(session, source));
    std::string text;
    const int count = document.page_count();
    for (int i = 0; i < count; ++i) {
      auto page = KOV_TRY(document.load_page(i));
      if (i > 0) text += "\n\n";
      text += page.text();
    }
    return text;
  });
}

}  // namespace kov::engines
