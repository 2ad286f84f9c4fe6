#include "kov/engines/convert_file.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <vector>

#include "kov/core/actions.hpp"
#include "kov/core/lossy_text.hpp"
#include "entry/action_gate.hpp"
#include "actions/cloud_job.hpp"
#include "actions/document_convert.hpp"
#include "actions/image_actions.hpp"
#include "actions/media_actions.hpp"
#include "entry/output_format.hpp"
#include "output/output_publishing.hpp"
#include "actions/pdf_actions.hpp"
#include "actions/pdf_render.hpp"
#include "kov/engines/job_support.hpp"
#include "kov/engines/zip_archive.hpp"

namespace kov {
namespace {

namespace fs = std::filesystem;
using Outcome = std::expected<FileOutcome, EngineError>;

struct OutputFolder {
  fs::path folder;
  bool downloads = false;  // the source folder could not be written

  FileOutcome outcome(std::vector<fs::path> paths) const {
    return downloads ? FileOutcome::saved_to_downloads(std::move(paths)) : FileOutcome::saved(std::move(paths));
  }
};

// The source's own folder when a file can be created there, else Downloads (not probed: when it
// cannot be written either, creating the temporary output reports why).
OutputFolder choose_output_folder(const EngineEnv& env, const fs::path& source) {
  fs::path folder = source.parent_path();
  if (folder.empty()) folder = ".";
  if (probe_writable(folder)) return {std::move(folder), false};
  return {env.downloads_dir, true};
}

// The size of a readable regular file; none for anything else (a folder, a missing file). A
// special file such as a pipe would block the tools, so it counts as unreadable too.
std::optional<std::uint64_t> source_size(const fs::path& source) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// The engine for the action and the source's kind, writing into the temporary output. The gate
// has already refused every combination without an engine; one that slips through is refused
// here too rather than run by the wrong engine.
std::expected<void, EngineError> run_engine(const EngineEnv& env, const fs::path& source, Format format,
                                            const Action& action, const fs::path& temporary, const CancelFlag& cancel,
                                            const ProgressFn& progress) {
  const FormatKind kind = format_kind(format);
  const bool media = kind == FormatKind::Video || kind == FormatKind::Audio;
  if (is_action<act::Speak>(action) || is_action<act::Transcribe>(action)) {
    return run_cloud_job(env, source, action, temporary, cancel, progress);
  }
  // An animated gif becoming a video is a job for ffmpeg: the image encoder cannot write mp4.
  if (const auto* convert = std::get_if<act::Convert>(&action);
      convert != nullptr && format == Format::Gif && convert->target == Format::Mp4) {
    return media_action(env.tools, source, format, action, temporary, cancel, progress);
  }
  if (is_action<act::Convert>(action) || is_action<act::Compress>(action) || is_action<act::RemoveMetadata>(action)) {
    switch (kind) {
      case FormatKind::Image: return image_action(env.tools, source, format, action, temporary, cancel);
      case FormatKind::Pdf: return pdf_action(env, source, action, temporary, cancel);
      case FormatKind::Document: return convert_document(env, source, format, action, temporary, cancel);
      case FormatKind::Video:
      case FormatKind::Audio: return media_action(env.tools, source, format, action, temporary, cancel, progress);
    }
  }
  if (const auto* share = std::get_if<act::CompressForSharing>(&action)) {
    if (kind == FormatKind::Image) return compress_image_for_sharing(env.tools, source, share->target_bytes, temporary, cancel);
    if (kind == FormatKind::Pdf) return compress_pdf_for_sharing(env, source, share->target_bytes, temporary, cancel, progress);
    if (media) {
      return compress_media_for_sharing(env.tools, source, format, share->target_bytes, temporary, cancel, progress);
    }
  }
  if (const auto* crop = std::get_if<act::Crop>(&action); crop != nullptr && crop->rect) {
    if (kind == FormatKind::Image) return crop_image(env.tools, source, format, *crop->rect, temporary, cancel);
    if (kind == FormatKind::Pdf) return pdf_action(env, source, action, temporary, cancel);
    if (kind == FormatKind::Video) return crop_video(env.tools, source, format, *crop->rect, temporary, cancel, progress);
  }
  return std::unexpected(unsupported_error(action, source));
}

}  // namespace

Outcome convert_file(const EngineEnv& env, const fs::path& source, const Action& action, const CancelFlag& cancel,
                     const ProgressFn& progress) {
  if (is_action<act::Zip>(action)) return zip_inputs(env, std::span(&source, 1), cancel, progress);

  const auto format = format_from_path(lossy_path_text(source));
  if (!format) return std::unexpected(unreadable_error(source));
  const auto size = source_size(source);
  if (!size || *size == 0) return std::unexpected(unreadable_error(source));
  if (!action_allowed(*format, action)) return std::unexpected(unsupported_error(action, source));

  const OutputFolder out = choose_output_folder(env, source);

  // Engines that name and publish their own outputs, and sharing that has nothing to do.
  const auto* convert = std::get_if<act::Convert>(&action);
  if (*format == Format::Pdf && convert != nullptr && (convert->target == Format::Jpg || convert->target == Format::Png)) {
    auto pages = pdf_to_images(env, source, convert->target, out.folder, cancel, progress);
    if (!pages) return std::unexpected(std::move(pages.error()));
    return out.outcome(std::move(*pages));
  }
  if (const auto* share = std::get_if<act::CompressForSharing>(&action);
      share != nullptr && format_kind(*format) != FormatKind::Image && *size <= share->target_bytes) {
    return FileOutcome::already_optimized();
  }
  if (const auto* split = std::get_if<act::SplitPdf>(&action)) {
    auto parts = split_pdf(env, source, split->pages, out.folder, cancel, progress);
    if (!parts) return std::unexpected(std::move(parts.error()));
    return out.outcome(std::move(*parts));
  }

  const Format output_format = choose_output_format(env, source, *format, action);
  const Namer namer = suffixed_output_namer(source, output_format, action_output_suffix(action), out.folder);
  auto temp = create_temp_output(namer, OutputKind::File);
  if (!temp) return std::unexpected(std::move(temp.error()));

  if (auto ran = run_engine(env, source, *format, action, temp->temporary, cancel, progress); !ran) {
    remove_quietly(temp->temporary);
    return std::unexpected(std::move(ran.error()));
  }
  // The work is done, but the user asked to stop: nothing of it may stay.
  if (is_cancelled(cancel)) {
    remove_quietly(temp->temporary);
    return std::unexpected(EngineError::cancelled());
  }
  if (is_action<act::Compress>(action) || is_action<act::CompressForSharing>(action)) {
    std::error_code ec;
    const std::uintmax_t written = fs::file_size(temp->temporary, ec);
    if (!ec && written >= *size) {
      remove_quietly(temp->temporary);
      return FileOutcome::already_optimized();
    }
  }
  auto published = publish_output(temp->temporary, temp->planned, namer);
  if (!published) {
    remove_quietly(temp->temporary);
    return std::unexpected(std::move(published.error()));
  }
  if (progress) progress(1.0);
  return out.outcome({std::move(*published)});
}

Outcome save_with_background(const EngineEnv& env, const fs::path& source, const Action& action, Format format,
                             std::string_view image) {
  const OutputFolder out = choose_output_folder(env, source);
  const Namer namer = suffixed_output_namer(source, format, action_output_suffix(action), out.folder);
  auto temp = create_temp_output(namer, OutputKind::File);
  if (!temp) return std::unexpected(std::move(temp.error()));
  if (auto written = write_whole_file(temp->temporary, image); !written) {
    remove_quietly(temp->temporary);
    return std::unexpected(failed_from(written.error()));
  }
  auto published = publish_output(temp->temporary, temp->planned, namer);
  if (!published) {
    remove_quietly(temp->temporary);
    return std::unexpected(std::move(published.error()));
  }
  return out.outcome({std::move(*published)});
}

}  // namespace kov
