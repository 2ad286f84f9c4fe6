#pragma once
// What a job outside the engine table (the cloud job, the program's own helpers) asks of the
// document engines: the text of a PDF.

#include <expected>
#include <filesystem>
#include <string>

#include "kov/engines/engine_env.hpp"
#include "kov/engines/engine_error.hpp"
#include "kov/engines/engine_types.hpp"

namespace kov::engines {

// The text of every page, joined by two line feeds (also around pages without text). A page whose
// text layer cannot be read gives empty text; a page that cannot be loaded at all fails the job
// with Unreadable (file name) rather than returning the text cut short.
[[nodiscard]] std::expected<std::string, EngineError> pdf_text(const EngineEnv& env,
                                                               const std::filesystem::path& source);

}  // namespace kov::engines
