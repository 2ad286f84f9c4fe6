#pragma once
// The small text routines the document conversions share: plain text as an HTML body, and reading
// a text file in whichever common encoding it was saved. Splitting text into lines is text_lines
// (codecs/text_lines.hpp), which the DOCX writer uses too.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/text_lines.hpp"
#include "kov/engines/engine_error.hpp"

namespace kov::engines {

// "<p>LINE</p>\n" with &, < and > escaped (in that order); quotes stay as they are.
std::string html_paragraph(std::string_view line);

// One paragraph per line; an empty text gives an empty body.
std::string text_to_html(std::string_view text);

// File bytes as UTF-8 text: a UTF-8 byte-order mark (invalid sequences then become U+FFFD),
// UTF-16 LE or BE after their marks (an odd last byte dropped, lone surrogates U+FFFD), UTF-16
// without a mark when zero bytes gather on one side of the byte pairs, else the bytes unchanged
// when they are valid UTF-8, else ISO 8859-1.
std::string decode_text_bytes(std::string_view bytes);

// The whole file through decode_text_bytes; Failed with the system's text when it cannot be read.
[[nodiscard]] std::expected<std::string, EngineError> read_text_file(const std::filesystem::path& path);

}  // namespace kov::engines
