#pragma once
// The cloud speech job: Speak (text to speech) and Transcribe (speech to text) of one file, done
// by the console service for the signed-in account. The engine entry hands both actions here once
// it has checked the file and created the temporary output.

#include <expected>
#include <filesystem>

#include "actions/engine_job.hpp"
#include "kov/core/action.hpp"
#include "kov/engines/engine_env.hpp"
#include "kov/engines/engine_error.hpp"
#include "kov/engines/engine_types.hpp"

namespace kov {

// Writes the whole result into `output` (the caller publishes it, or deletes it on error): for
// Speak the spoken audio as mp3, for Transcribe the transcript and a line feed. Without a
// signed-in account: Message "Sign in with Google from the Kov tray icon to use {title}".
EngineResult run_cloud_job(const EngineJob& job);

}  // namespace kov
