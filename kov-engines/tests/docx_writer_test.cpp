#include "codecs/docx_writer.hpp"

#include <gtest/gtest.h>

#include "document_fixtures.hpp"
#include "test_support.hpp"
#include "zip_inspect.hpp"

namespace kov::engines {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

constexpr std::string_view kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
constexpr std::string_view kTail = "</w:body></w:document>";

std::string body_of(const std::string& xml) {
  if (!xml.starts_with(kHead) || !xml.ends_with(kTail)) return "<bad frame>" + xml;
  return xml.substr(kHead.size(), xml.size() - kHead.size() - kTail.size());
}

std::string para(const std::string& text) {
  return "<w:p><w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>";
}

std::string from_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

TEST(DocxDocumentXml, OneRunPerLine) {
  struct Case {
    const char* what;
    std::string text;
    std::string body;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"crlf and lf", "one\r\ntwo\n", para("one") + para("two")},
      {"lone cr stays", "one\rtwo", para("one\rtwo")},
      {"blank line", "a\n\nb", para("a") + para("") + para("b")},
      {"spaces kept", "  two  spaces  ", para("  two  spaces  ")},
      {"escaped", "a<b & c>d \"q\"", para("a&lt;b &amp; c&gt;d \"q\"")},
      {"controls dropped, tab kept", "a\fb\x01\tc"s, para("ab\tc")},
      {"nul dropped", "a\0b"s, para("ab")},
      {"non-characters dropped", "x\xEF\xBF\xBEy\xEF\xBF\xBFz", para("xyz")},
      {"invalid utf-8 replaced", "caf\xE9", para("caf\uFFFD")},
      {"non-ascii kept", "\u00E9t\u00E9 \u20AC", para("\u00E9t\u00E9 \u20AC")},
  };
  for (const auto& c : cases) EXPECT_EQ(body_of(docx_document_xml(c.text)), c.body) << c.what;
}

TEST(WriteDocxFromText, PackageOfThreePartsThatPandocReads) {
  test::TempDir tmp;
  const fs::path out = tmp / "out.docx";
  test::write_file(out, std::string(10000, 'x'));  // an existing file is truncated
  ASSERT_TRUE(write_docx_from_text("First line\r\nSecond & <third>\n\u00C9t\u00E9\n", out).has_value());

  const auto zip = test::inspect_zip(out);
  ASSERT_TRUE(zip.is_object());
  EXPECT_TRUE(zip["bad"].is_null());
  std::vector<std::string> names;
  for (const auto& e : zip["entries"]) names.push_back(e["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "word/document.xml"}));
  EXPECT_EQ(body_of(from_hex(zip["entries"][2]["data"])),
            para("First line") + para("Second &amp; &lt;third&gt;") + para("\u00C9t\u00E9"));

  EXPECT_EQ(test::document_plain_text(out, "docx"), "First line\n\nSecond & <third>\n\n\u00C9t\u00E9\n");
}

TEST(WriteDocxFromText, EmptyTextGivesADocumentWithoutParagraphs) {
  test::TempDir tmp;
  ASSERT_TRUE(write_docx_from_text("", tmp / "empty.docx").has_value());
  const auto zip = test::inspect_zip(tmp / "empty.docx");
  ASSERT_EQ(zip["entries"].size(), 3u);
  EXPECT_EQ(body_of(from_hex(zip["entries"][2]["data"])), "");
  EXPECT_EQ(test::document_plain_text(tmp / "empty.docx", "docx"), "\n");  // read, and empty
}

TEST(WriteDocxFromText, FolderMissingIsASystemError) {
  test::TempDir tmp;
  const auto written = write_docx_from_text("x", tmp / "no" / "such" / "out.docx");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), EngineError::failed("No such file or directory"));
}

}  // namespace
}  // namespace kov::engines
