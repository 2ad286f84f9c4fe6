#include "entry/engine_table.hpp"

#include <optional>

#include "actions/cloud_job.hpp"
#include "actions/document_convert.hpp"
#include "actions/image_actions.hpp"
#include "actions/media_actions.hpp"
#include "actions/pdf_actions.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

using Applies = bool (*)(const SourceFile& source, const Action& action);

template <class A>
bool is(const SourceFile&, const Action& action) {
  return is_action<A>(action);
}

bool cloud(const SourceFile&, const Action& action) { return is_cloud_action(action); }

// Crop comes from the editor with a rectangle; without one there is nothing to do.
bool crop_with_rect(const SourceFile&, const Action& action) {
  const auto* crop = std::get_if<act::Crop>(&action);
  return crop != nullptr && crop->rect.has_value();
}

// An animated gif becoming a video is a job for ffmpeg: the image encoder cannot write mp4.
bool gif_to_mp4(const SourceFile& source, const Action& action) {
  const auto* convert = std::get_if<act::Convert>(&action);
  return convert != nullptr && source.format == Format::Gif && convert->target == Format::Mp4;
}

// Page images are pdf_to_images, which names its own outputs; text and DOCX go through here.
bool pdf_to_text_or_docx(const SourceFile&, const Action& action) {
  const auto* convert = std::get_if<act::Convert>(&action);
  return convert != nullptr && (convert->target == Format::Txt || convert->target == Format::Docx);
}

struct Route {
  std::optional<FormatKind> kind;  // none: every kind
  Applies applies;
  Engine engine;
};

// First match wins. The gate has already refused every combination without an engine; one that
// slips through finds no row here and is refused rather than run by the wrong engine.
constexpr Route kRoutes[] = {
    {std::nullopt, cloud, run_cloud_job},

    {FormatKind::Image, gif_to_mp4, convert_media},
    {FormatKind::Image, is<act::Convert>, convert_image},
    {FormatKind::Image, is<act::Compress>, compress_image},
    {FormatKind::Image, is<act::RemoveMetadata>, remove_image_metadata},
    {FormatKind::Image, is<act::CompressForSharing>, share_image},
    {FormatKind::Image, crop_with_rect, crop_image},

    {FormatKind::Pdf, pdf_to_text_or_docx, convert_pdf},
    {FormatKind::Pdf, is<act::Compress>, compress_pdf},
    {FormatKind::Pdf, is<act::RemoveMetadata>, remove_pdf_metadata},
    {FormatKind::Pdf, is<act::CompressForSharing>, share_pdf},
    {FormatKind::Pdf, crop_with_rect, crop_pdf},

    {FormatKind::Document, is<act::Convert>, convert_document_file},

    {FormatKind::Video, is<act::Convert>, convert_media},
    {FormatKind::Video, is<act::Compress>, compress_media},
    {FormatKind::Video, is<act::RemoveMetadata>, remove_media_metadata},
    {FormatKind::Video, is<act::CompressForSharing>, share_media},
    {FormatKind::Video, crop_with_rect, crop_video},

    {FormatKind::Audio, is<act::Convert>, convert_media},
    {FormatKind::Audio, is<act::Compress>, compress_media},
    {FormatKind::Audio, is<act::RemoveMetadata>, remove_media_metadata},
    {FormatKind::Audio, is<act::CompressForSharing>, share_media},
};

}  // namespace

Engine find_engine(const SourceFile& source, const Action& action) {
  for (const Route& route : kRoutes) {
    if ((!route.kind || *route.kind == source.kind) && route.applies(source, action)) return route.engine;
  }
  return nullptr;
}

[[nodiscard]] EngineResult run_engine(const EngineJob& job) {
  const Engine engine = find_engine(job.source, job.action);
  if (engine == nullptr) return std::unexpected(unsupported_error(job.action, job.source.path));
  return engine(job);
}

// The editor's image action runs through the same table, limited to what it offers.
[[nodiscard]] EngineResult image_action(const EngineEnv& env, const std::filesystem::path& input, Format source_format,
                                        const Action& action, const std::filesystem::path& output,
                                        const CancelFlag& cancel) {
  if (!is_action<act::Convert>(action) && !is_action<act::Compress>(action) &&
      !is_action<act::RemoveMetadata>(action)) {
    return std::unexpected(unsupported_error(action, input));
  }
  const EngineEnv job_env{env.tools, {}, env.scratch_root};
  const SourceFile source{input, source_format, FormatKind::Image, 0};
  const ProgressFn no_progress;
  // The editor's scratch folder is private to this user: its files are named by path.
  const OutputTarget target(output);
  return run_engine(EngineJob{job_env, source, action, target, cancel, no_progress});
}

}  // namespace kov::engines
