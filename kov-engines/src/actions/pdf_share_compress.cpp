#include <fmt/format.h>

#include <optional>
#include <system_error>
#include <vector>

#include "actions/pdf_actions.hpp"
#include "actions/pdf_compress_settings.hpp"
#include "actions/pdf_job_guards.hpp"
#include "actions/pdf_render.hpp"
#include "base/file_writer.hpp"
#include "codecs/jpeg_codec.hpp"
#include "codecs/pdf_writer.hpp"
#include "kov/core/try.hpp"
#include "kov/engines/whole_file.hpp"
#include "kov/engines/work_dir.hpp"
#include "runners/pdfium_document.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

struct Candidate {
  std::filesystem::path path;
  std::uint64_t size = 0;
};

[[nodiscard]] std::expected<std::uint64_t, EngineError> size_of(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected(failed_from(ec));
  return size;
}

// Stage 1: the images re-encoded and the metadata removed, written to "compressed.pdf".
[[nodiscard]] std::expected<Candidate, EngineError> compress_objects(const std::filesystem::path& source,
                                                                     const WorkDir& work, const CancelFlag& cancel) {
  auto document = KOV_TRY(load_recompressed_pdf(source, cancel));
  strip_pdf_metadata(document);
  const std::filesystem::path path = work / "compressed.pdf";
  KOV_TRY(save_pdf(document, path));
  auto size = KOV_TRY(size_of(path));
  return Candidate{path, size};
}

// One raster pass: every page of the source as a JPEG page at the preset, written to "raster{i}.pdf".
[[nodiscard]] std::expected<Candidate, EngineError> rasterise(const PdfiumDocument& document, std::size_t index,
                                                              const WorkDir& work, const CancelFlag& cancel,
                                                              const ProgressFn& progress) {
  const RasterPreset preset = kRasterPresets[index];
  const int count = document.page_count();
  std::vector<PageImage> pages;
  pages.reserve(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) {
    if (cancel.is_set()) return std::unexpected(EngineError::cancelled());
    // A page that cannot be loaded fails the job: a candidate without it could win as the smallest.
    auto page = KOV_TRY(document.load_page(k));
    const auto rendered = KOV_TRY(render_pdf_page(page, preset.dpi));
    PageImage image;
    image.jpeg = KOV_TRY(encode_jpeg(rendered.rgb(), preset.jpeg_quality));
    image.width_px = rendered.width();
    image.height_px = rendered.height();
    // The page keeps its size in points whatever the resolution.
    image.width_pt = rendered.width() * 72.0 / preset.dpi;
    image.height_pt = rendered.height() * 72.0 / preset.dpi;
    pages.push_back(std::move(image));
    if (progress) {
      const double pass = (static_cast<double>(k + 1) / count + static_cast<double>(index)) / 3.0;
      progress(pass * 0.8 + 0.2);
    }
  }
  const std::filesystem::path path = work / fmt::format("raster{}.pdf", index);
  KOV_TRY(write_whole_file(path, images_to_pdf(pages)));
  auto size = KOV_TRY(size_of(path));
  return Candidate{path, size};
}

// Stage 2 under the PDFium lock: the presets in order until one fits, keeping the smallest.
[[nodiscard]] std::expected<Candidate, EngineError> search_rasters(const EngineEnv& env,
                                                                   const std::filesystem::path& source, Candidate best,
                                                                   std::uint64_t budget, const WorkDir& work,
                                                                   const CancelFlag& cancel,
                                                                   const ProgressFn& progress) {
  auto session = KOV_TRY(enter_pdfium(env.tools));
  // The source itself, not the stage-1 result.
  auto document = KOV_TRY(open_pdf(session, source));
  for (std::size_t i = 0; i < kRasterPresets.size(); ++i) {
    auto candidate = KOV_TRY(rasterise(document, i, work, cancel, progress));
    if (candidate.size < best.size) {
      best = candidate;
      if (best.size <= budget) break;
    }
  }
  return best;
}

}  // namespace

[[nodiscard]] EngineResult share_pdf(const EngineJob& job) {
  const EngineEnv& env = job.env;
  const std::filesystem::path& source = job.source.path;
  const OutputTarget& output = job.output;
  const std::uint64_t budget = std::get<act::CompressForSharing>(job.action).target_bytes;
  const CancelFlag& cancel = job.cancel;
  const ProgressFn& progress = job.progress;
  return catch_failures([&]() -> std::expected<void, EngineError> {
    auto work = KOV_TRY(make_work_dir(env.scratch_root));
    auto best = KOV_TRY(compress_objects(source, work, cancel));
    if (progress) progress(0.2);
    if (best.size > budget) {
      // The PDFium lock is released when the search returns, before the result is copied out.
      best = KOV_TRY(search_rasters(env, source, best, budget, work, cancel, progress));
    }
    KOV_TRY(output.copy_from(best.path));
    return {};
  });
}

}  // namespace kov::engines
