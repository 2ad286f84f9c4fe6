#pragma once
// What PDFium does for the engines: the editor's first-page preview, every page of a PDF as JPG or
// PNG files, and the text of all pages. Each operation holds the process-wide PDFium lock for its
// whole document; without PDFium in the tool folders each one is NotFound("PDFium").

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "kov/core/format.hpp"
#include "kov/engines/engine_env.hpp"
#include "kov/engines/engine_error.hpp"
#include "kov/engines/engine_types.hpp"
#include "kov/engines/pdf_document.hpp"

namespace kov {

// The first page `width` pixels wide (height to scale) on white, written as an RGBA PNG at
// `output` whatever its extension. Unreadable (file name) when the page cannot be loaded or
// rendered; Failed with the encoder's or file system's text when the PNG cannot be written.
std::expected<void, EngineError> render_pdf_preview(const EngineEnv& env, const std::filesystem::path& source,
                                                    std::uint16_t width, const std::filesystem::path& output);

// Every page at 200 dpi as `target` (jpg at quality 90, or png): one file "STEM.EXT" for a
// one-page PDF, else a folder "STEM (LABEL)" of "STEM 001.EXT"... Names, creates and publishes its
// own output in `output_folder` and returns the published paths in page order. A page PDFium
// counts but cannot load fails the whole job with Unreadable (file name); a cancel, like any
// failure, leaves nothing behind.
std::expected<std::vector<std::filesystem::path>, EngineError> pdf_to_images(
    const EngineEnv& env, const std::filesystem::path& source, Format target,
    const std::filesystem::path& output_folder, const CancelFlag& cancel, const ProgressFn& progress);

// The text of every page, joined by two line feeds (also around pages without text). A page whose
// text layer cannot be read gives empty text; a page that cannot be loaded at all fails the job
// with Unreadable (file name) rather than returning the text cut short.
std::expected<std::string, EngineError> pdf_text(const EngineEnv& env, const std::filesystem::path& source);

// Cancelled stays Cancelled; Unreadable and Failed become Failed with the error's display text.
EngineError map_pdf_error(const PdfOpError& error);

}  // namespace kov
