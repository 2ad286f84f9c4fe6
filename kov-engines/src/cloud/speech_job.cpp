/*
 * Runs one cloud speech job for a file: it loads the stored account, builds a client and
 * dispatches on the action to Speak or Transcribe. Speak first gets plain text (a PDF's text, a
 * text file made valid UTF-8, or any other known format converted to text in a work folder), trims
 * it and sends it to cloud_render_audio before writing the result. Transcribe may first extract a
 * mono 16 kHz MP3 with ffmpeg into a work folder, then uploads the audio and writes the trimmed
 * transcript. Progress is reported as 0.1 once the input is ready and 1.0 on success; the cloud
 * calls report the fractions in between.
 */
#include "cloud/speech_job.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "cloud/account_store.hpp"
#include "cloud/cloud_text.hpp"
#include "cloud/console_client.hpp"
#include "cloud/file_bytes.hpp"
#include "cloud/language_detect.hpp"
#include "cloud/speech_requests.hpp"
#include "kov/core/actions.hpp"
#include "kov/core/lossy_text.hpp"
#include "kov/engines/document_convert.hpp"
#include "kov/engines/pdf_render.hpp"
#include "kov/engines/process_runner.hpp"
#include "kov/engines/whole_file.hpp"
#include "kov/engines/work_dir.hpp"

namespace kov {
namespace {

namespace fs = std::filesystem;

// A null progress callback is allowed; every report in this file goes through this check.
void report(const ProgressFn& progress, double fraction) {
  if (progress) progress(fraction);
}

std::string file_name_text(const fs::path& path) { return lossy_path_text(path.filename()); }

// Maps a write failure to an EngineError through failed_from; nothing is returned on success.
std::expected<void, EngineError> write_output(const fs::path& output, std::string_view bytes) {
  if (auto written = write_whole_file(output, bytes); !written) return std::unexpected(failed_from(written.error()));
  return {};
}

// The plain text of a document through pandoc, in a work folder of its own.
std::expected<std::string, EngineError> office_document_text(const EngineEnv& env, const fs::path& source,
                                                             Format format, const CancelFlag& cancel) {
  auto work = make_work_dir();
  if (!work) return std::unexpected(std::move(work.error()));
  const fs::path text_file = *work / "text.txt";
  if (auto converted = convert_document(env, source, format, act::Convert{Format::Txt}, text_file, cancel); !converted) {
    return std::unexpected(std::move(converted.error()));
  }
  auto bytes = read_file_bytes(text_file);
  // A missing or non-UTF-8 converted file counts as empty text, not as an error, so speak then
  // reports that there is no text to read.
  if (!bytes || !is_valid_utf8(*bytes)) return std::string();
  return std::move(*bytes);
}

std::expected<std::string, EngineError> text_to_speak(const EngineEnv& env, const fs::path& source,
                                                      const CancelFlag& cancel) {
  // format_from_path on the path's lossy text chooses the branch; a path without a known format is
  // reported as unreadable.
  const auto format = format_from_path(lossy_path_text(source));
  if (!format) return std::unexpected(unreadable_error(source));
  switch (*format) {
    case Format::Pdf: return pdf_text(env, source);
    case Format::Txt: {
      auto bytes = read_file_bytes(source);
      if (!bytes) return std::unexpected(unreadable_error(source));
      // A plain text file is read whole, and invalid UTF-8 in it is replaced by lossy_utf8 rather
      // than refused.
      return lossy_utf8(*bytes);
    }
    // Every other recognised format goes through document conversion to text.
    default: return office_document_text(env, source, *format, cancel);
  }
}

std::expected<void, EngineError> speak(const EngineEnv& env, const CloudClient& client, const fs::path& source,
                                       const std::optional<std::string>& language, const fs::path& output,
                                       const CancelFlag& cancel, const ProgressFn& progress) {
  auto text = text_to_speak(env, source, cancel);
  if (!text) return std::unexpected(std::move(text.error()));
  // Text that is only whitespace counts as no text, so a blank document gives the message naming
  // the file instead of an empty render.
  const std::string_view trimmed = trim_unicode_space(*text);
  if (trimmed.empty()) return std::unexpected(EngineError::message("No text to read in " + file_name_text(source)));
  report(progress, 0.1);
  // The target is derived from the chosen language and the text itself; when it is set, the render
  // translates first.
  const auto target = speak_translation_target(language, trimmed);
  auto audio = cloud_render_audio(client, trimmed, target, cancel, progress);
  if (!audio) return std::unexpected(std::move(audio.error()));
  // write_output is not reached when rendering fails, so a failed render writes nothing here.
  if (auto written = write_output(output, *audio); !written) return written;
  report(progress, 1.0);
  return {};
}

// Audio small enough goes up as it is; video, and audio from the limit on, as extracted speech.
bool uploads_directly(const fs::path& source) {
  const auto format = format_from_path(lossy_path_text(source));
  // Files with no known format, and anything not of the Audio kind (video included), are never
  // uploaded directly.
  if (!format || format_kind(*format) != FormatKind::Audio) return false;
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(source, ec);
  // When the size cannot be read, the audio goes up as it is rather than failing here. Example: a
  // 19,999,999-byte MP3 goes up directly, while a 20,000,000-byte one is extracted first.
  return ec || size < kDirectUploadLimit;
}

std::vector<std::string> extraction_args(const fs::path& source, const fs::path& speech) {
  // ffmpeg reads no standard input and logs only errors. -y lets it overwrite the target, -vn
  // drops video, and the remaining options make a mono 16 kHz MP3 at 48 kbit/s.
  return {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", source.string(), "-vn", "-ac", "1",
          "-ar",      "16000",        "-b:a",      "48k",   "-f", "mp3", speech.string()};
}

// Everything that needs the work folder, which is removed when this returns.
std::expected<void, EngineError> transcribe_into(const EngineEnv& env, const CloudClient& client,
                                                 const fs::path& source, const std::optional<std::string>& language,
                                                 const fs::path& output, const CancelFlag& cancel,
                                                 const ProgressFn& progress) {
  auto work = make_work_dir();
  if (!work) return std::unexpected(std::move(work.error()));
  fs::path upload = source;
  // Without ffmpeg the source is uploaded as it is, even a video or a large audio file.
  const auto ffmpeg = find_tool(env, "ffmpeg");
  if (ffmpeg && !uploads_directly(source)) {
    const fs::path speech = *work / "speech.mp3";
    if (auto ran = run_tool_checked(*ffmpeg, extraction_args(source, speech), cancel); !ran) {
      // Cancellation is passed on unchanged; any other ffmpeg failure is reported as a missing
      // audio track.
      if (ran.error().is_cancelled()) return std::unexpected(std::move(ran.error()));
      return std::unexpected(EngineError::message("No audio track in " + file_name_text(source)));
    }
    upload = speech;
  }
  report(progress, 0.1);
  auto transcript = cloud_transcribe(client, upload, language, cancel, progress);
  if (!transcript) return std::unexpected(std::move(transcript.error()));
  const std::string_view trimmed = trim_unicode_space(*transcript);
  if (trimmed.empty()) return std::unexpected(EngineError::message("No speech found in " + file_name_text(source)));
  return write_output(output, fmt::format("{}\n", trimmed));
}

std::expected<void, EngineError> transcribe(const EngineEnv& env, const CloudClient& client, const fs::path& source,
                                            const std::optional<std::string>& language, const fs::path& output,
                                            const CancelFlag& cancel, const ProgressFn& progress) {
  auto done = transcribe_into(env, client, source, language, output, cancel, progress);
  // 1.0 is reported only after transcribe_into has returned, so its work folder is already removed
  // when the job shows as done.
  if (done) report(progress, 1.0);
  return done;
}

}  // namespace

std::expected<void, EngineError> run_speech_job(const EngineEnv& env, const fs::path& source, const Action& action,
                                                const fs::path& output, const CancelFlag& cancel,
                                                const ProgressFn& progress) {
  // Without a stored account neither action runs; the message names the action's title.
  auto account = load_account();
  if (!account) {
    return std::unexpected(
        EngineError::message(fmt::format("Sign in with Google from the Kov tray icon to use {}", action_title(action))));
  }
  // The account is moved into the client, which the chosen action then uses for all its requests.
  const CloudClient client = make_cloud_client(std::move(*account));
  if (const auto* speak_action = std::get_if<act::Speak>(&action)) {
    return speak(env, client, source, speak_action->language, output, cancel, progress);
  }
  if (const auto* transcribe_action = std::get_if<act::Transcribe>(&action)) {
    return transcribe(env, client, source, transcribe_action->language, output, cancel, progress);
  }
  // Any action other than Speak or Transcribe is refused as unsupported for this source.
  return std::unexpected(unsupported_error(action, source));
}

}  // namespace kov
