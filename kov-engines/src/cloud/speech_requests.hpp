#pragma once
// The console service's speech requests: speech to text (optionally translated into the chosen
// speech language) and text to speech (optionally translated first), each one request, one
// followed job and at most one artifact download.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/console_client.hpp"
#include "cloud/job_poll.hpp"
#include "kov/engines/engine_types.hpp"

namespace kov::engines::cloud {

// (name, URL) pairs of a finished job's `artifacts` whose URL is text, in ascending name order.
using ArtifactList = std::vector<std::pair<std::string, std::string>>;
ArtifactList artifact_list(const Json& job);

// The transcript, untrimmed: with a language the translated "transcript-{lang}.json" (Failed "Kov
// returned no transcript" without it), else "transcript.txt" or the job's `result`.`text`, else "".
// A transcript artifact is downloaded into `scratch` (a new file in the caller's private work
// folder) before it is read, so an endless one never fills memory.
[[nodiscard]] std::expected<std::string, EngineError> cloud_transcribe(
    const CloudClient& client, const std::filesystem::path& audio, const std::optional<std::string>& language,
    const CancelFlag& cancel, const ProgressFn& progress, const std::filesystem::path& scratch,
    const PollSleep& sleep = {});

// The text read aloud, translated into `target` first when there is one: its MP3 streamed into
// `audio`. Failed "Kov returned no audio" when the job lists no audio to pick.
[[nodiscard]] std::expected<void, EngineError> cloud_render_audio(const CloudClient& client, std::string_view text,
                                                                  const std::optional<std::string>& target,
                                                                  const CancelFlag& cancel, const ProgressFn& progress,
                                                                  const ByteSink& audio, const PollSleep& sleep = {});

// Downloads an artifact into a new file at `path` (an existing entry there is an error); the file is
// removed again when the download fails.
[[nodiscard]] std::expected<void, EngineError> download_artifact_to(const CloudClient& client, std::string_view url,
                                                                    const std::filesystem::path& path);

// With a wanted name, the entry of exactly that name; without, the first whose name ends in ".mp3".
std::optional<std::pair<std::string, std::string>> pick_audio_artifact(const ArtifactList& artifacts,
                                                                       const std::optional<std::string>& wanted);

// Per element: its `target` text, else its `text` text, else nothing.
std::vector<std::string> segment_texts(const Json& segments);

}  // namespace kov::engines::cloud
