/*
 * Writes plain text as a minimal .docx: a zip package with a content-types part, the package
 * relationships and one WordprocessingML document. docx_document_xml makes the text valid UTF-8,
 * splits it with text_lines and emits one paragraph per line, with characters escaped and filtered
 * by append_xml_text. write_docx_from_text builds the XML first, then rewrites the output target,
 * adds the three entries in order and finishes the archive.
 */
#include "codecs/docx_writer.hpp"

#include "codecs/text_lines.hpp"
#include "codecs/zip_writer.hpp"
#include "kov/core/lossy_text.hpp"
#include "kov/core/try.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

// Declares the relationship and XML parts and overrides word/document.xml as the main document, so
// the package opens as a Word document.
constexpr std::string_view kContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/word/document.xml" )"
    R"(ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
    R"(</Types>)";

// Points the package's officeDocument relationship at word/document.xml, the only content part.
constexpr std::string_view kPackageRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" )"
    R"(Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" )"
    R"(Target="word/document.xml"/>)"
    R"(</Relationships>)";

constexpr std::string_view kDocumentHead =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)";

constexpr std::string_view kDocumentTail = "</w:body></w:document>";

// Appends one line as XML character data. The text is valid UTF-8 here, so a multi-byte
// sequence is recognised by its lead byte.
void append_xml_text(std::string& out, std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    switch (c) {
      // Escaping these lets any text sit inside <w:t> without ending the element; quotes need no
      // escaping in character data.
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      default: break;
    }
    // Word refuses a part that holds these, so they are dropped rather than written.
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
    // Skipping all three bytes drops the noncharacter whole; the i + 2 bound keeps the lookahead
    // inside the line.
    if (c == 0xEF && i + 2 < line.size() && static_cast<unsigned char>(line[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(line[i + 2]) == 0xBE || static_cast<unsigned char>(line[i + 2]) == 0xBF)) {
      i += 2;  // U+FFFE, U+FFFF
      continue;
    }
    out += static_cast<char>(c);
  }
}

}  // namespace

std::string docx_document_xml(std::string_view text) {
  // lossy_utf8 runs first, so append_xml_text can rely on valid UTF-8 when it checks lead bytes.
  const std::string valid = lossy_utf8(text);
  std::string xml(kDocumentHead);
  for (const auto line : text_lines(valid)) {
    // xml:space="preserve" keeps the line's leading and trailing spaces.
    xml += R"(<w:p><w:r><w:t xml:space="preserve">)";
    append_xml_text(xml, line);
    xml += "</w:t></w:r></w:p>";
  }
  xml += kDocumentTail;
  return xml;
}

[[nodiscard]] std::expected<void, EngineError> write_docx_from_text(std::string_view text, const OutputTarget& output) {
  // The XML is complete before the output is rewritten and the archive is opened.
  const std::string document = docx_document_xml(text);
  auto file = KOV_TRY(output.rewrite());
  auto writer = KOV_TRY(ZipWriter::open(std::move(file)));
  const ZipEntryOptions options;
  // [Content_Types].xml is added first, then the relationships, then the document.
  for (const auto& [name, bytes] : {std::pair{std::string_view("[Content_Types].xml"), kContentTypes},
                                    std::pair{std::string_view("_rels/.rels"), kPackageRels},
                                    std::pair{std::string_view("word/document.xml"), std::string_view(document)}}) {
    KOV_TRY(writer.add_bytes(name, bytes, options));
  }
  // finish's result is the function's result, so a failure completing the archive is reported.
  return writer.finish();
}

}  // namespace kov::engines
