#pragma once
// Converting documents (txt, docx, rtf, html, odt) to other documents and to PDF: plain text to
// DOCX in-process, everything else through pandoc, with typst as its PDF engine.

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "actions/engine_job.hpp"
#include "kov/core/action.hpp"
#include "kov/core/format.hpp"
#include "kov/engines/engine_env.hpp"
#include "kov/engines/engine_error.hpp"
#include "kov/engines/engine_types.hpp"

#include "kov/engines/documents.hpp"
#include "output/output_target.hpp"

namespace kov::engines {

// Writes the converted document to `output`, which the caller publishes (or deletes on error).
// Errors: Message (unsupported action, source or target), Unreadable (pandoc could not read the
// source), NotFound/Failed from finding or installing pandoc and typst, Failed, Cancelled.
[[nodiscard]] std::expected<void, EngineError> convert_document(const EngineEnv& env,
                                                                const std::filesystem::path& source,
                                                                core::Format source_format, const core::Action& action,
                                                                const OutputTarget& output, const CancelFlag& cancel);

// The document engine: convert_document on the job's source and output.
[[nodiscard]] EngineResult convert_document_file(const EngineJob& job);

// pandoc's reader for a source format ("html" for txt, which is handed over as HTML); none for
// doc and every other format pandoc is not given.
std::optional<std::string_view> pandoc_reader(core::Format source);

// pandoc's writer for a target ("plain" for txt); none for pdf (typst makes it) and the rest.
std::optional<std::string_view> pandoc_writer(core::Format target);

}  // namespace kov::engines
