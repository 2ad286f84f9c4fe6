#pragma once
// The actions the wheel offers on a PDF: conversion to text or DOCX, compression, metadata removal
// and cropping (into a prepared temporary output), compression to a byte budget for sharing, and
// splitting into parts that it names and publishes itself. Page images are pdf_to_images.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <utility>
#include <vector>

#include "actions/engine_job.hpp"
#include "codecs/pdf_document.hpp"
#include "kov/core/action.hpp"
#include "kov/engines/editor_support.hpp"
#include "kov/engines/engine_env.hpp"
#include "kov/engines/engine_error.hpp"
#include "kov/engines/engine_types.hpp"
#include "output/output_target.hpp"

namespace kov::engines {

// The PDF engines, each writing into the entry's temporary output. Convert to txt or docx (needs
// PDFium).
[[nodiscard]] EngineResult convert_pdf(const EngineJob& job);

// Compress: large or uncompressed images re-encoded as JPEG.
[[nodiscard]] EngineResult compress_pdf(const EngineJob& job);

// RemoveMetadata: the document information and metadata streams dropped.
[[nodiscard]] EngineResult remove_pdf_metadata(const EngineJob& job);

// Crop (with a rectangle in points of the first page as displayed): every page cropped alike.
[[nodiscard]] EngineResult crop_pdf(const EngineJob& job);

// CompressForSharing: writes the first of: the object-level compression without metadata, then
// whole pages rasterised at 150, 110 and 72 dpi, that fits the budget, or else the smallest of
// them. Rasterising needs PDFium (NotFound("PDFium") when the first candidate does not fit
// without it).
[[nodiscard]] EngineResult share_pdf(const EngineJob& job);

// One part per page (no specs) or per spec, as "STEM 001.pdf"... in a folder "STEM (Pages)", or a
// single part file beside the source. Requests that would give nothing new are a Message and
// write nothing; a cancel or a failure leaves nothing behind.
[[nodiscard]] std::expected<std::vector<std::filesystem::path>, EngineError> split_pdf(
    const EngineEnv& env, const std::filesystem::path& source, const std::vector<core::PageSpec>& pages,
    const std::filesystem::path& output_folder, const CancelFlag& cancel, const ProgressFn& progress);

// read_pdf_document with its failures as Unreadable (the source's file name), except a protected
// document: the Message "{name} is protected and can't be changed", which tells the user why.
[[nodiscard]] std::expected<PdfDocument, EngineError> load_pdf_document(const std::filesystem::path& source);

// write_pdf_document into the target, with its error through map_pdf_error.
[[nodiscard]] std::expected<void, EngineError> save_pdf(PdfDocument& document, const OutputTarget& output);

}  // namespace kov::engines
