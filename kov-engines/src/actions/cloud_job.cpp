/*
 * Runs the two cloud speech actions for one file. run_cloud_job loads the signed-in account,
 * builds a client that shares the job's cancel flag, and dispatches on the action. Speak gets the
 * source's text (PDF text, a plain text file as lossy UTF-8, or an office document converted to
 * plain text through pandoc), trims it and streams the rendered audio into the rewritten output.
 * Transcribe uploads either the source itself or speech that ffmpeg extracts into a work folder,
 * then writes the trimmed transcript. Both report progress 0.1 before the cloud step and 1.0 once
 * their output is done.
 */
#include "actions/cloud_job.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "actions/document_convert.hpp"
#include "cloud/language_detect.hpp"
#include "cloud/speech_requests.hpp"
#include "kov/core/actions.hpp"
#include "kov/core/lossy_text.hpp"
#include "kov/core/try.hpp"
#include "kov/engines/cloud_account.hpp"
#include "kov/engines/documents.hpp"
#include "kov/engines/tool_run.hpp"
#include "kov/engines/whole_file.hpp"
#include "kov/engines/work_dir.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

namespace fs = std::filesystem;

void report(const ProgressFn& progress, double fraction) {
  if (progress) progress(fraction);
}

std::string file_name_text(const fs::path& path) { return lossy_path_text(path.filename()); }

[[nodiscard]] EngineResult write_output(const OutputTarget& output, std::string_view bytes) {
  KOV_TRY(output.write_whole(bytes));
  return {};
}

// The plain text of a document through pandoc, in a work folder of its own.
[[nodiscard]] std::expected<std::string, EngineError> office_document_text(const EngineJob& job) {
  const WorkDir work = KOV_TRY(make_work_dir(job.env.scratch_root));
  const fs::path text_file = work / "text.txt";
  KOV_TRY(
      convert_document(job.env, job.source.path, job.source.format, act::Convert{Format::Txt}, text_file, job.cancel));
  auto bytes = read_whole_file(text_file);
  // A failed read, or text that is not valid UTF-8, becomes empty text rather than an error, so
  // speak answers it with the "No text to read" message.
  if (!bytes || !is_valid_utf8(*bytes)) return std::string();
  return std::move(*bytes);
}

[[nodiscard]] std::expected<std::string, EngineError> text_to_speak(const EngineJob& job) {
  switch (job.source.format) {
    case Format::Pdf: return pdf_text(job.env, job.source.path);
    case Format::Txt: {
      auto bytes = read_whole_file(job.source.path);
      if (!bytes) return std::unexpected(unreadable_error(job.source.path));
      return lossy_utf8(*bytes);
    }
    default: return office_document_text(job);
  }
}

[[nodiscard]] EngineResult speak(const EngineJob& job, const cloud::CloudClient& client,
                                 const std::optional<std::string>& language) {
  const std::string text = KOV_TRY(text_to_speak(job));
  // trimmed is a view into text, so text must stay alive for as long as trimmed is used below.
  const std::string_view trimmed = trim_unicode_white(text);
  if (trimmed.empty()) {
    return std::unexpected(EngineError::message("No text to read in " + file_name_text(job.source.path)));
  }
  report(job.progress, 0.1);
  const auto target = cloud::speak_translation_target(language, trimmed);
  // The audio streams straight into the output as it arrives.
  auto output = KOV_TRY(job.output.rewrite());
  // The sink holds output by reference and is only called during cloud_render_audio, before output
  // is closed.
  const cloud::ByteSink into_output = [&output](std::string_view piece) -> std::expected<void, EngineError> {
    KOV_TRY(output.write(piece));
    return {};
  };
  KOV_TRY(cloud::cloud_render_audio(client, trimmed, target, job.cancel, job.progress, into_output));
  // Closing is checked, so an error that only shows when the output is closed still fails the job.
  KOV_TRY(output.close());
  report(job.progress, 1.0);
  return {};
}

// Audio small enough goes up as it is; video, and audio from the limit on, as extracted speech.
bool uploads_directly(const SourceFile& source) {
  if (source.kind != FormatKind::Audio) return false;
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(source.path, ec);
  // A size that cannot be read counts as small, so the file goes up as it is; with the 20,000,000
  // limit, 19,999,999 bytes goes direct and 20,000,000 is extracted first.
  return ec || size < kDirectUploadLimit;
}

std::vector<std::string> extraction_args(const fs::path& source, const fs::path& speech) {
  // No video, one channel, 16 kHz, 48 kbit/s, MP3, overwriting any file already at speech.
  return {"-nostdin", "-hide_banner", "-loglevel", "error", "-y",  "-i", source.string(), "-vn",          "-ac",
          "1",        "-ar",          "16000",     "-b:a",  "48k", "-f", "mp3",           speech.string()};
}

// Everything that needs the work folder, which is removed when this returns.
[[nodiscard]] EngineResult transcribe_into(const EngineJob& job, const cloud::CloudClient& client,
                                           const std::optional<std::string>& language) {
  const WorkDir work = KOV_TRY(make_work_dir(job.env.scratch_root));
  fs::path upload = job.source.path;
  const auto ffmpeg = find_tool(job.env, "ffmpeg");
  // Without ffmpeg, every source is uploaded as it is, video and large audio included.
  if (ffmpeg && !uploads_directly(job.source)) {
    const fs::path speech = work / "speech.mp3";
    if (auto ran = require_success(
            run_tool({.program = *ffmpeg, .args = extraction_args(job.source.path, speech), .cancel = job.cancel}));
        !ran) {
      // Only a cancel is passed on as it is; any other ffmpeg failure is reported as the file
      // having no audio track.
      if (ran.error().is_cancelled()) return std::unexpected(std::move(ran.error()));
      return std::unexpected(EngineError::message("No audio track in " + file_name_text(job.source.path)));
    }
    upload = speech;
  }
  report(job.progress, 0.1);
  const std::string transcript =
      KOV_TRY(cloud::cloud_transcribe(client, upload, language, job.cancel, job.progress, work / "transcript"));
  const std::string_view trimmed = trim_unicode_white(transcript);
  if (trimmed.empty()) {
    return std::unexpected(EngineError::message("No speech found in " + file_name_text(job.source.path)));
  }
  return write_output(job.output, fmt::format("{}\n", trimmed));
}

}  // namespace

[[nodiscard]] EngineResult run_cloud_job(const EngineJob& job) {
  // The account is looked up through the job's environment variables; without one, no client is
  // built and the job ends with a sign-in message.
  auto account = cloud::load_account(job.env.variables);
  if (!account) {
    return std::unexpected(EngineError::message(
        fmt::format("Sign in with Google from the Kov tray icon to use {}", action_title(job.action))));
  }
  cloud::CloudClient client = cloud::make_cloud_client(std::move(*account), job.env.variables);
  // A cancel ends the request under way, not only the wait between two looks at the job.
  client.cancel = job.cancel;
  if (const auto* speak_action = std::get_if<act::Speak>(&job.action)) {
    return speak(job, client, speak_action->language);
  }
  if (const auto* transcribe_action = std::get_if<act::Transcribe>(&job.action)) {
    KOV_TRY(transcribe_into(job, client, transcribe_action->language));
    report(job.progress, 1.0);  // after the work folder is gone
    return {};
  }
  // Any action other than Speak or Transcribe ends here.
  return std::unexpected(unsupported_error(job.action, job.source.path));
}

}  // namespace kov::engines
