/*
 * Starts the console's speech jobs, follows them to the end and picks the artifact that holds the
 * result. cloud_transcribe uploads the audio as multipart (to translate-upload when a language is
 * given, else to stt), polls the job, then reads the transcript from a downloaded artifact or from
 * the job's result. cloud_render_audio posts JSON to the translate or TTS route, polls, picks an
 * MP3 artifact and streams it into the caller's sink. Downloads into files go through
 * download_artifact_to, which creates the file privately and removes it on any failure. Both
 * requests report 0.2 once the job has started; polling reports the fractions that follow.
 */
#include "cloud/speech_requests.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "base/file_writer.hpp"
#include "kov/core/lossy_text.hpp"
#include "kov/core/try.hpp"
#include "kov/engines/whole_file.hpp"

namespace kov::engines::cloud {

using namespace kov::core;

namespace {

// A null progress callback is allowed.
void report(const ProgressFn& progress, double fraction) {
  if (progress) progress(fraction);
}

// A linear search for the first entry of exactly this name; it returns null when none matches, and
// the pointer refers into `artifacts`.
const std::string* find_artifact(const ArtifactList& artifacts, std::string_view name) {
  for (const auto& [artifact, url] : artifacts) {
    if (artifact == name) return &url;
  }
  return nullptr;
}

// A translated transcript document: its `text`, else its segments joined by blanks.
std::string transcript_of(const Json& doc) {
  // An empty `text` counts as absent, so the segments are used instead. Example: segments whose
  // targets are "Hi" and "there" join to "Hi there".
  if (const std::string* text = json_text(doc, "text"); text != nullptr && !text->empty()) return *text;
  const Json* segments = json_member(doc, "segments");
  // Without a non-empty text or a segment array, the transcript is empty rather than an error.
  if (segments == nullptr || !segments->is_array()) return {};
  const std::vector<std::string> pieces = segment_texts(*segments);
  std::string joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += pieces[i];
  }
  return joined;
}

// The downloaded transcript's bytes.
[[nodiscard]] std::expected<std::string, EngineError> downloaded_text(const CloudClient& client, const std::string& url,
                                                                      const std::filesystem::path& scratch) {
  // The scratch path must not exist yet, because download_artifact_to refuses an existing entry.
  KOV_TRY(download_artifact_to(client, url, scratch));
  auto bytes = read_whole_file(scratch);
  ::unlink(scratch.c_str());
  return KOV_TRY(std::move(bytes));
}

}  // namespace

[[nodiscard]] std::expected<void, EngineError> download_artifact_to(const CloudClient& client, std::string_view url,
                                                                    const std::filesystem::path& path) {
  // Existing::Fail makes an already present file an error instead of something to overwrite.
  auto file = KOV_TRY(FileWriter::create_private(path, FileWriter::Existing::Fail));
  auto downloaded = download_artifact(client, url, [&file](std::string_view piece) -> std::expected<void, EngineError> {
    KOV_TRY(file.write(piece));
    return {};
  });
  // A close failure replaces the result only when the download succeeded; an earlier download
  // error is kept.
  if (auto closed = file.close(); !closed && downloaded) downloaded = std::unexpected(failed_from(closed.error()));
  // A partly written file never remains after a failure, including a failed close.
  if (!downloaded) ::unlink(path.c_str());
  return downloaded;
}

ArtifactList artifact_list(const Json& job) {
  ArtifactList list;
  const Json* artifacts = json_member(job, "artifacts");
  // A missing `artifacts` member, or one that is not an object, gives an empty list.
  if (artifacts == nullptr || !artifacts->is_object()) return list;
  for (const auto& [name, url] : artifacts->items()) {
    // Entries whose value is not a string are skipped.
    if (url.is_string()) list.emplace_back(name, url.get<std::string>());
  }
  return list;
}

std::vector<std::string> segment_texts(const Json& segments) {
  std::vector<std::string> texts;
  if (!segments.is_array()) return texts;
  for (const Json& element : segments) {
    // In each element `target` wins over `text`; an element with neither adds nothing, so the
    // result can be shorter than the array.
    if (const std::string* target = json_text(element, "target")) {
      texts.push_back(*target);
    } else if (const std::string* text = json_text(element, "text")) {
      texts.push_back(*text);
    }
  }
  return texts;
}

std::optional<std::pair<std::string, std::string>> pick_audio_artifact(const ArtifactList& artifacts,
                                                                       const std::optional<std::string>& wanted) {
  for (const auto& entry : artifacts) {
    // The first matching entry in list order wins; with a wanted name, no ".mp3" fallback is
    // tried.
    if (wanted ? entry.first == *wanted : entry.first.ends_with(".mp3")) return entry;
  }
  return std::nullopt;
}

[[nodiscard]] std::expected<std::string, EngineError> cloud_transcribe(
    const CloudClient& client, const std::filesystem::path& audio, const std::optional<std::string>& language,
    const CancelFlag& cancel, const ProgressFn& progress, const std::filesystem::path& scratch,
    const PollSleep& sleep) {
  // With a language, the upload asks for automatic source detection and that single target;
  // without one, the stt route waits and sends no extra fields.
  Json started = KOV_TRY(language ? post_multipart(client, "/v1/kov/media/translate-upload", audio,
                                                   {{"codec", "mp3"}, {"source_lang", "auto"}, {"targets", *language}})
                                  : post_multipart(client, "/v1/kov/stt?wait=1", audio, {}));
  report(progress, 0.2);
  const Json job = KOV_TRY(poll_cloud_job(client, std::move(started), cancel, progress, sleep));
  const ArtifactList artifacts = artifact_list(job);

  // Example: language "de" looks for "transcript-de.json"; its JSON is parsed (null when invalid)
  // and read by transcript_of.
  if (language) {
    const std::string* url = find_artifact(artifacts, fmt::format("transcript-{}.json", *language));
    if (url == nullptr) return std::unexpected(EngineError::failed("Kov returned no transcript"));
    return transcript_of(parse_json_or_null(KOV_TRY(downloaded_text(client, *url, scratch))));
  }
  // Without a language, a transcript.txt artifact is preferred and made valid UTF-8; otherwise the
  // job's result.text is used, or else an empty string.
  if (const std::string* url = find_artifact(artifacts, "transcript.txt")) {
    return lossy_utf8(KOV_TRY(downloaded_text(client, *url, scratch)));
  }
  const Json* result = json_member(job, "result");
  const std::string* text = result != nullptr ? json_text(*result, "text") : nullptr;
  return text != nullptr ? *text : std::string();
}

[[nodiscard]] std::expected<void, EngineError> cloud_render_audio(const CloudClient& client, std::string_view text,
                                                                  const std::optional<std::string>& target,
                                                                  const CancelFlag& cancel, const ProgressFn& progress,
                                                                  const ByteSink& audio, const PollSleep& sleep) {
  const std::string spoken(text);
  // Both routes ask for MP3 with voice "eve" and no subtitles. The translate route takes the
  // target as a one-element array, while the TTS route auto-detects the language.
  Json started = KOV_TRY(target ? console_post_json(client, "/v1/kov/media/translate?wait=1",
                                                    Json{{"codec", "mp3"},
                                                         {"subtitles", false},
                                                         {"targets", Json::array({*target})},
                                                         {"text", spoken},
                                                         {"voice_id", "eve"}})
                                : console_post_json(client, "/v1/kov/tts/render?wait=1",
                                                    Json{{"language", "auto"},
                                                         {"output_format", {{"codec", "mp3"}}},
                                                         {"subtitles", false},
                                                         {"text", spoken},
                                                         {"voice_id", "eve"}}));
  report(progress, 0.2);
  const Json job = KOV_TRY(poll_cloud_job(client, std::move(started), cancel, progress, sleep));

  // Example: target "fr" wants exactly "audio-fr.mp3"; with no target, the first name ending in
  // ".mp3" is taken.
  const std::optional<std::string> wanted =
      target ? std::optional<std::string>(fmt::format("audio-{}.mp3", *target)) : std::nullopt;
  const auto picked = pick_audio_artifact(artifact_list(job), wanted);
  if (!picked) return std::unexpected(EngineError::failed("Kov returned no audio"));
  // The chosen URL is streamed into the caller's sink; this function keeps no copy of the audio.
  return download_artifact(client, picked->second, audio);
}

}  // namespace kov::engines::cloud
