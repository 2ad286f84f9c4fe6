#pragma once
// The cloud speech job of one file: Speak reads a PDF, text or office document aloud into an MP3;
// Transcribe writes the speech of a recording (its audio track, for a video) as text.

#include <expected>
#include <filesystem>

#include "kov/core/action.hpp"
#include "kov/engines/engine_env.hpp"
#include "kov/engines/engine_error.hpp"
#include "kov/engines/engine_types.hpp"

namespace kov {

// Below this size an audio file is uploaded as it is; from it on (and for every video) ffmpeg
// extracts a small mono MP3 first.
inline constexpr std::uintmax_t kDirectUploadLimit = 20'000'000;

// Fills `output` (the engine entry's temporary) with the whole result: the MP3 for Speak, the
// trimmed transcript and a line feed for Transcribe. Without an account: Message "Sign in with
// Google from the Kov tray icon to use {title}". Its own work folder is gone when it returns.
std::expected<void, EngineError> run_speech_job(const EngineEnv& env, const std::filesystem::path& source,
                                                const Action& action, const std::filesystem::path& output,
                                                const CancelFlag& cancel, const ProgressFn& progress);

}  // namespace kov
