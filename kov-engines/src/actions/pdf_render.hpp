#pragma once
// What PDFium does for the engines: the editor's first-page preview, every page of a PDF as JPG or
// PNG files, and the text of all pages. Each operation holds the process-wide PDFium lock for its
// whole document; without PDFium in the tool folders each one is NotFound("PDFium").

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "codecs/pdf_document.hpp"
#include "kov/core/format.hpp"
#include "kov/engines/editor_support.hpp"
#include "kov/engines/engine_env.hpp"
#include "kov/engines/engine_error.hpp"
#include "kov/engines/engine_types.hpp"

namespace kov::engines {

// Every page at 200 dpi as `target` (jpg at quality 90, or png): one file "STEM.EXT" for a
// one-page PDF, else a folder "STEM (LABEL)" of "STEM 001.EXT"... Names, creates and publishes its
// own output in `output_folder` and returns the published paths in page order. A page PDFium
// counts but cannot load fails the whole job with Unreadable (file name); a cancel, like any
// failure, leaves nothing behind.
[[nodiscard]] std::expected<std::vector<std::filesystem::path>, EngineError> pdf_to_images(
    const EngineEnv& env, const std::filesystem::path& source, core::Format target,
    const std::filesystem::path& output_folder, const CancelFlag& cancel, const ProgressFn& progress);

// Cancelled stays Cancelled; Unreadable and Failed become Failed with the error's display text.
EngineError map_pdf_error(const PdfOpError& error);
inline EngineError into_error(std::type_identity<EngineError>, const PdfOpError& error) { return map_pdf_error(error); }

}  // namespace kov::engines
