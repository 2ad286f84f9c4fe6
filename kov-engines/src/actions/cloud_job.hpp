#pragma once
// The cloud speech job: Speak (text to speech) and Transcribe (speech to text) of one file, done
// by the console service for the signed-in account. The engine entry hands both actions here once
// it has checked the file and created the temporary output.

#include <cstdint>

#include "actions/engine_job.hpp"

namespace kov::engines {

// Below this size an audio file is uploaded as it is; from it on (and for every video) ffmpeg
// extracts a small mono MP3 first.
inline constexpr std::uintmax_t kDirectUploadLimit = 20'000'000;

// Writes the whole result into `output` (the caller publishes it, or deletes it on error): for
// Speak the spoken audio as mp3 (text of a PDF, plain text or office document), for Transcribe the
// trimmed transcript and a line feed. Without a signed-in account: Message "Sign in with Google
// from the Kov tray icon to use {title}". Its own work folder is gone when it returns.
[[nodiscard]] EngineResult run_cloud_job(const EngineJob& job);

}  // namespace kov::engines
