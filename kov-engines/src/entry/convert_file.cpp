#include "kov/engines/convert_file.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <vector>

#include "actions/pdf_actions.hpp"
#include "actions/pdf_render.hpp"
#include "actions/sharing_fit.hpp"
#include "entry/action_gate.hpp"
#include "entry/engine_table.hpp"
#include "entry/output_format.hpp"
#include "kov/core/actions.hpp"
#include "kov/core/lossy_text.hpp"
#include "kov/core/try.hpp"
#include "kov/engines/whole_file.hpp"
#include "kov/engines/zip_archive.hpp"
#include "output/downloads_dir.hpp"
#include "output/output_publishing.hpp"

namespace kov::engines {

using namespace kov::core;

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

// The source's own folder when a file can be created there, else Downloads, made when missing (not
// probed: when it cannot be written either, creating the temporary output reports why).
[[nodiscard]] std::expected<OutputFolder, EngineError> choose_output_folder(const EngineEnv& env,
                                                                            const fs::path& source) {
  fs::path folder = source.parent_path();
  if (folder.empty()) folder = ".";
  if (probe_writable(folder)) return OutputFolder{std::move(folder), false};
  KOV_TRY(ensure_downloads_dir(env.downloads_dir));
  return OutputFolder{env.downloads_dir, true};
}

// The size of a readable regular file; none for anything else (a folder, a missing file). A
// special file such as a pipe would block the tools, so it counts as unreadable too.
std::optional<std::uint64_t> source_size(const fs::path& source) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

[[nodiscard]] Outcome convert_file(const EngineEnv& env, const fs::path& path, const Action& action,
                                   const CancelFlag& cancel, const ProgressFn& progress) {
  if (is_action<act::Zip>(action)) return zip_inputs(env, std::span(&path, 1), cancel, progress);

  // The source's facts, worked out once for the gate, the output and the engine.
  const auto format = format_from_path(lossy_path_text(path));
  if (!format) return std::unexpected(unreadable_error(path));
  const auto size = source_size(path);
  if (!size || *size == 0) return std::unexpected(unreadable_error(path));
  const SourceFile source{path, *format, format_kind(*format), *size};
  if (!action_allowed(source.format, action)) return std::unexpected(unsupported_error(action, path));

  const OutputFolder out = KOV_TRY(choose_output_folder(env, path));

  // Engines that name and publish their own outputs, and sharing that has nothing to do.
  const auto* convert = std::get_if<act::Convert>(&action);
  if (source.format == Format::Pdf && convert != nullptr &&
      (convert->target == Format::Jpg || convert->target == Format::Png)) {
    auto pages = KOV_TRY(pdf_to_images(env, path, convert->target, out.folder, cancel, progress));
    return out.outcome(std::move(pages));
  }
  if (const auto* share = std::get_if<act::CompressForSharing>(&action);
      share != nullptr && source.kind != FormatKind::Image && source.size <= share->target_bytes) {
    return FileOutcome::already_optimized();
  }
  if (const auto* split = std::get_if<act::SplitPdf>(&action)) {
    auto parts = KOV_TRY(split_pdf(env, path, split->pages, out.folder, cancel, progress));
    return out.outcome(std::move(parts));
  }

  const Format output_format = choose_output_format(env, path, source.format, action);
  const Namer namer = suffixed_output_namer(path, output_format, action_output_suffix(action), out.folder);
  auto temp = KOV_TRY(create_temp_output(namer, OutputKind::File));
  const OutputTarget output = temp.target();

  if (auto ran = run_engine(EngineJob{env, source, action, output, cancel, progress}); !ran) {
    // A tool killed by the cancel may fail in its own words first; the user asked to stop.
    if (cancel.is_set()) return std::unexpected(EngineError::cancelled());
    return std::unexpected(std::move(ran.error()));
  }
  // The work is done, but the user asked to stop: nothing of it may stay.
  if (cancel.is_set()) return std::unexpected(EngineError::cancelled());
  if (is_action<act::Compress>(action) || is_action<act::CompressForSharing>(action)) {
    const auto written = output.size();
    if (const auto* share = std::get_if<act::CompressForSharing>(&action)) {
      // A shared file is one that fits: the engines hand over their smallest try when nothing did,
      // and that is no file to share. A source within the budget was already fine as it was.
      if (!written) return std::unexpected(failed_from(written.error()));
      if (*written > share->target_bytes) {
        if (source.size <= share->target_bytes) return FileOutcome::already_optimized();
        return std::unexpected(does_not_fit_error(path, share->target_bytes));
      }
    }
    if (written && *written >= source.size) return FileOutcome::already_optimized();
  }
  auto published = KOV_TRY(publish_output(temp, namer));
  if (progress) progress(1.0);
  return out.outcome({std::move(published)});
}

[[nodiscard]] Outcome save_with_background(const EngineEnv& env, const fs::path& source, const Action& action,
                                           Format format, std::string_view image) {
  const OutputFolder out = KOV_TRY(choose_output_folder(env, source));
  const Namer namer = suffixed_output_namer(source, format, action_output_suffix(action), out.folder);
  auto temp = KOV_TRY(create_temp_output(namer, OutputKind::File));
  KOV_TRY(temp.target().write_whole(image));
  auto published = KOV_TRY(publish_output(temp, namer));
  return out.outcome({std::move(published)});
}

}  // namespace kov::engines
