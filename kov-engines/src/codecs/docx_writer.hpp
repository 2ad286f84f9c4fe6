#pragma once
// Our own minimal DOCX writer: plain text as a WordprocessingML package of three parts, one
// paragraph with one unformatted run per line.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "kov/engines/engine_error.hpp"
#include "output/output_target.hpp"

namespace kov::engines {

// The "word/document.xml" part for the text: one <w:p> per line (text_lines), spaces preserved.
// &, < and > are escaped; characters XML 1.0 cannot carry (C0 controls other than tab, U+FFFE,
// U+FFFF) are left out, and invalid UTF-8 becomes U+FFFD, so the part always parses.
std::string docx_document_xml(std::string_view text);

// Writes the package into `output`, emptied first. Errors: Failed with the system's text, or with
// the zip writer's. On error a partial file may remain for the caller.
[[nodiscard]] std::expected<void, EngineError> write_docx_from_text(std::string_view text, const OutputTarget& output);

}  // namespace kov::engines
