/*
 * Checks convert_document, the document engine, in two ways: with the real pandoc and typst from
 * the repository's tool folder, and with shell scripts that record their arguments. The real-tool
 * tests convert every source format to each target that targets_for_format offers and read each
 * result back as plain text. They also check that documents cannot pull in other local files or
 * network resources, and that typst's refusals are worked around or reported. The recording tests
 * pin down exact command lines, the work folder each run uses and its removal.
 * DocumentConvertTest's TearDown counts this process's work folders, so every test, failing and
 * cancelled runs included, must leave none behind.
 */
#include "actions/document_convert.hpp"
#include "actions/document_filter.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "actions/document_text.hpp"
#include "codecs/zip_writer.hpp"
#include "document_fixtures.hpp"
#include "kov/core/action.hpp"
#include "kov/core/format.hpp"
#include "kov/engines/documents.hpp"
#include "kov/engines/work_dir.hpp"
#include "private_network.hpp"
#include "test_http_server.hpp"
#include "test_support.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using test::read_file;
using test::write_file;

// A document with a heading, a line with a non-ASCII letter and a table.
constexpr std::string_view kReportHtml =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>r</title></head><body>"
    "<h1>Quarterly Report</h1><p>Caf\u00E9 prices rose.</p>"
    "<table><thead><tr><th>Item</th><th>Price</th></tr></thead>"
    "<tbody><tr><td>Coffee</td><td>31</td></tr><tr><td>Tea</td><td>27</td></tr></tbody></table>"
    "</body></html>";

// The same content as plain text.
constexpr std::string_view kReportText = "Quarterly Report\nCaf\u00E9 prices rose.\nItem Price\nCoffee 31\nTea 27\n";

// The work folders of this process that still exist in the temporary folder of the tests'
// environments (none of them names its own).
std::size_t work_dirs_left() {
  // Counts entries in the default scratch root whose names start with "kov-<pid>-"; work folders
  // of other processes are ignored.
  std::size_t n = 0;
  const std::string prefix = "kov-" + std::to_string(::getpid()) + "-";
  std::error_code ec;
  // A default EngineEnv is built only for its scratch_root; if that folder cannot be opened, the
  // error code is set and the loop runs zero times.
  for (const auto& e : fs::directory_iterator(EngineEnv{}.scratch_root, ec)) {
    if (e.path().filename().string().starts_with(prefix)) ++n;
  }
  return n;
}

// Widens each byte to one 16-bit unit, which is only correct where the code point equals the byte,
// as in ASCII or Latin-1: 'A' (0x41) gives "\0A" big-endian and "A\0" little-endian. With mark
// false the byte order mark is left out.
std::string utf16(std::string_view ascii_or_latin1, bool big_endian, bool mark = true) {
  std::string out = !mark ? "" : big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (unsigned char c : ascii_or_latin1) {
    out += big_endian ? '\0' : static_cast<char>(c);
    out += big_endian ? static_cast<char>(c) : '\0';
  }
  return out;
}

// Folds two-byte UTF-8 sequences led by 0xC3 into a single Latin-1 byte: é is C3 A9, and A9 + 0x40
// gives E9. Any other byte is copied unchanged.
std::string latin1(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c == 0xC3) {
      out += static_cast<char>(static_cast<unsigned char>(utf8[++i]) + 0x40);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Wraps a target format in a Convert action.
Action convert_to(Format target) { return act::Convert{target}; }

// EVP_EncodeBlock writes four characters per three input bytes, rounded up, plus a terminating
// NUL, so 5 bytes need 4 * 2 + 1 = 9; the string is then cut to the returned length, dropping the
// NUL.
std::string base64_of(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Counts non-overlapping matches: after each match the search resumes past it, so "aa" occurs
// twice in "aaaaa".
std::size_t count_of(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

class DocumentConvertTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  CancelFlag cancel;
  // Taken when the fixture is built, before the test body, so TearDown sees only folders this test
  // left.
  std::size_t work_dirs_before = work_dirs_left();

  void TearDown() override { EXPECT_EQ(work_dirs_left(), work_dirs_before) << "a work folder was left behind"; }
};

// Every source format to every target it is offered, with the real pandoc and typst.
TEST_F(DocumentConvertTest, EverySourceToEveryTarget) {
  const EngineEnv env = test::repo_tools_env();
  // Stops with a hint when the pinned tools are absent, rather than failing every conversion
  // below.
  ASSERT_TRUE(find_tool(env, "pandoc") && find_tool(env, "typst")) << "run scripts/setup to install the pinned tools";

  write_file(tmp / "src" / "report.html", std::string(kReportHtml));
  // The docx, rtf and odt sources are made by pandoc from the same HTML, so each carries the
  // table.
  for (const char* ext : {"docx", "rtf", "odt"}) {
    ASSERT_TRUE(test::pinned_pandoc({"-f", "html", (tmp / "src" / "report.html").string(), "-s", "-o",
                                     (tmp / "src" / ("report."s + ext)).string()}));
  }
  // The UTF-16 and Latin-1 files are built from the Latin-1 form, because utf16() handles only
  // single-byte characters.
  const std::string latin = latin1(kReportText);
  struct Source {
    const char* name;
    Format format;
    bool has_table;
  };
  write_file(tmp / "src" / "utf8.txt", std::string(kReportText));
  write_file(tmp / "src" / "bom.txt", "\xEF\xBB\xBF" + std::string(kReportText));
  write_file(tmp / "src" / "utf16le.txt", utf16(latin, false));
  write_file(tmp / "src" / "utf16be.txt", utf16(latin, true));
  // Carries no byte order mark, so the engine has to recognise UTF-16 from the bytes themselves.
  write_file(tmp / "src" / "utf16le-unmarked.txt", utf16(latin, false, false));
  write_file(tmp / "src" / "latin1.txt", latin);
  // has_table is true only for sources made from the HTML; the text sources flatten the table, so
  // the row check is skipped for them.
  const Source sources[] = {
      {"utf8.txt", Format::Txt, false},
      {"bom.txt", Format::Txt, false},
      {"utf16le.txt", Format::Txt, false},
      {"utf16be.txt", Format::Txt, false},
      {"utf16le-unmarked.txt", Format::Txt, false},
      {"latin1.txt", Format::Txt, false},
      {"report.docx", Format::Docx, true},
      {"report.rtf", Format::Rtf, true},
      {"report.html", Format::Html, true},
      {"report.odt", Format::Odt, true},
  };
  for (const auto& s : sources) {
    const fs::path source = tmp / "src" / s.name;
    const std::string before = read_file(source);
    for (const Format target : targets_for_format(s.format)) {
      const std::string what = std::string(s.name) + " to " + std::string(format_identifier(target));
      // Named from the source's stem and the target's identifier, e.g. utf16be.txt to pdf gives
      // out/utf16be.pdf; the report.* sources share a name, but each output is checked before the
      // next overwrites it.
      const fs::path output =
          tmp / "out" / (fs::path(s.name).stem().string() + "." + std::string(format_identifier(target)));
      fs::create_directories(output.parent_path());
      const auto converted = convert_document(env, source, s.format, convert_to(target), output, cancel);
      ASSERT_TRUE(converted.has_value()) << what << ": " << converted.error().display();

      std::string text;
      switch (target) {
        case Format::Pdf: {
          const std::string pdf = read_file(output);
          EXPECT_TRUE(pdf.starts_with("%PDF-")) << what;
          text = test::document_plain_text(output, "pdf");
          break;
        }
        case Format::Txt: text = read_file(output); break;
        case Format::Html:
          // The page title is taken from the source's stem.
          EXPECT_NE(read_file(output).find("<title>" + fs::path(s.name).stem().string() + "</title>"),
                    std::string::npos)
              << what;
          text = test::document_plain_text(output, "html");
          break;
        case Format::Rtf: {
          // A whole document, as word processors want it: header, font and colour tables, one group.
          const std::string rtf = read_file(output);
          EXPECT_TRUE(rtf.starts_with("{\\rtf1")) << what << ":\n" << rtf.substr(0, 200);
          EXPECT_NE(rtf.find("{\\fonttbl"), std::string::npos) << what;
          EXPECT_NE(rtf.find("{\\colortbl"), std::string::npos) << what;
          // Trailing line breaks are trimmed before checking that a closing brace ends the
          // document.
          EXPECT_TRUE(rtf.substr(0, rtf.find_last_not_of("\r\n") + 1).ends_with("}")) << what;
          text = test::document_plain_text(output, "rtf");
          break;
        }
        default: text = test::document_plain_text(output, std::string(format_identifier(target)));
      }
      // A NUL in the text means the UTF-16 source was read as single bytes.
      EXPECT_EQ(text.find('\0'), std::string::npos) << what << " holds NUL characters";
      for (const char* word : {"Quarterly Report", "Caf\u00E9 prices rose.", "Coffee", "Tea"}) {
        EXPECT_NE(text.find(word), std::string::npos) << what << " lacks " << word << " in:\n" << text;
      }
      // A table keeps each row's cells together on one line of text.
      const auto row = text.find("Coffee");
      if (s.has_table && row != std::string::npos) {
        // From "Coffee" to the end of its line; if no line break follows, find returns npos and
        // substr runs to the end of the text.
        const std::string line = text.substr(row, text.find('\n', row) - row);
        EXPECT_NE(line.find("31"), std::string::npos) << what << ": row split apart in:\n" << text;
      }
    }
    // Conversion never writes to its source.
    EXPECT_EQ(read_file(source), before) << s.name << " was modified";
  }
}

// pandoc puts a document's images in a folder of the system's temporary folder; typst must be able
// to read them wherever the program happens to run.
TEST_F(DocumentConvertTest, ImagesOfADocumentReachThePdf) {
  const EngineEnv env = test::repo_tools_env();
  // ffmpeg's lavfi input draws a 16 by 16 red square, giving the document an image that is known
  // to be valid.
  ASSERT_EQ(test::run_command({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                               "color=red:s=16x16", "-frames:v", "1", (tmp / "red.png").string()})
                .status,
            0);
  write_file(tmp / "pic.html", "<p>picture</p><img src=\"" + (tmp / "red.png").string() + "\">");
  ASSERT_TRUE(test::pinned_pandoc({"-f", "html", (tmp / "pic.html").string(), "-o", (tmp / "pic.docx").string()}));
  const fs::path here = fs::current_path();
  // Moves into tmp, so that any relative image path in the run could not resolve against the
  // folder where pandoc stored the images.
  fs::current_path(tmp.path());  // a folder that is not the temporary folder
  const auto converted =
      convert_document(env, tmp / "pic.docx", Format::Docx, convert_to(Format::Pdf), tmp / "pic.pdf", cancel);
  fs::current_path(here);
  ASSERT_TRUE(converted.has_value()) << converted.error().display();
  const std::string images = test::run_command({"pdfimages", "-list", (tmp / "pic.pdf").string()}).out;
  // pdfimages lists the image with width 16 and height 16.
  EXPECT_NE(images.find("16    16"), std::string::npos) << images;
}

// A document cannot make pandoc pack other local files, or anything fetched, into its output.
TEST_F(DocumentConvertTest, ADocumentReachesNoOtherFiles) {
  const EngineEnv env = test::repo_tools_env();
  write_file(tmp / "secret.txt", "private words");
  write_file(tmp / "page.html", "<p>page</p><img src=\"file://" + (tmp / "secret.txt").string() + "\"><img src=\"" +
                                    (tmp / "secret.txt").string() + "\">");
  ASSERT_TRUE(
      convert_document(env, tmp / "page.html", Format::Html, convert_to(Format::Docx), tmp / "page.docx", cancel)
          .has_value());
  const std::string listing = test::run_command({"unzip", "-l", (tmp / "page.docx").string()}).out;
  // No media entry in the docx means neither reference was packed into the output; the page's own
  // text is still there.
  EXPECT_EQ(listing.find("media/"), std::string::npos) << listing;
  EXPECT_NE(test::document_plain_text(tmp / "page.docx", "docx").find("page"), std::string::npos);
}

// A saved web page reaches for pictures on the web and on the disk outside its folder. With no
// network at all, each conversion reads the page alone: nothing is fetched (the local server
// sees no request), no outside file reaches the output, and each picture leaves its description.
TEST_F(DocumentConvertTest, ADocumentFetchesNothingAndReadsNothingBeyondItself) {
  const EngineEnv env = test::repo_tools_env();
  const fs::path secret = tmp / "elsewhere" / "secret.png";
  fs::create_directories(secret.parent_path());
  ASSERT_EQ(test::run_command({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                               "color=red:s=16x16", "-frames:v", "1", secret.string()})
                .status,
            0);
  const fs::path page = tmp / "site" / "page.html";
  // The alt texts of the four pictures that must be dropped; each must still appear in every
  // output's text.
  const char* descriptions[] = {"web picture", "far picture", "disk picture", "file picture"};
  // The lambda returns an empty string or the first failure; an empty optional means no private
  // network could be made, and the test is skipped.
  const auto outcome = test::in_private_network([&]() -> std::string {
    test::TestHttpServer server;
    // Serves the same PNG as the secret file; its hit count at the end shows whether anything was
    // fetched.
    server.route("/pic.png", test::body_route(read_file(secret)));
    write_file(page, "<p>page text</p><img src=\"data:image/png;base64," + base64_of(read_file(secret)) +
                         "\" alt=\"inline picture\"><img src=\"" + server.url("/pic.png") +
                         "\" alt=\"web picture\"><img src=\"https://example.com/far.png\" alt=\"far picture\">"
                         "<img src=\"" +
                         secret.string() + "\" alt=\"disk picture\"><img src=\"file://" + secret.string() +
                         "\" alt=\"file picture\">");
    for (const Format target : {Format::Pdf, Format::Docx, Format::Rtf}) {
      const fs::path out = tmp / "out" / ("page." + std::string(format_identifier(target)));
      fs::create_directories(out.parent_path());
      const auto converted = convert_document(env, page, Format::Html, convert_to(target), out, cancel);
      if (!converted) return converted.error().display();
    }
    if (server.hits("/pic.png") != 0) return "the picture was fetched";
    return {};
  });
  if (!outcome) GTEST_SKIP() << "private network namespaces are not available here (needs CAP_SYS_ADMIN)";
  ASSERT_EQ(*outcome, "");

  // Only the picture the page carries itself is kept.
  const std::string images = test::run_command({"pdfimages", "-list", (tmp / "out" / "page.pdf").string()}).out;
  // pdfimages -list prints two heading lines and then one line per image, so three lines mean the
  // inline picture alone.
  EXPECT_EQ(std::count(images.begin(), images.end(), '\n'), 3) << images;
  const std::string listing = test::run_command({"unzip", "-l", (tmp / "out" / "page.docx").string()}).out;
  EXPECT_EQ(count_of(listing, "media/"), 1u) << listing;
  const std::string rtf = read_file(tmp / "out" / "page.rtf");
  // One picture group in the RTF, and the secret's path does not appear in it.
  EXPECT_EQ(count_of(rtf, "\\pict"), 1u);
  EXPECT_EQ(rtf.find(secret.string()), std::string::npos);
  const std::pair<const char*, const char*> outputs[] = {
      {"page.pdf", "pdf"}, {"page.docx", "docx"}, {"page.rtf", "rtf"}};
  for (const auto& [name, reader] : outputs) {
    const std::string text = test::document_plain_text(tmp / "out" / name, reader);
    EXPECT_NE(text.find("page text"), std::string::npos) << name;
    for (const char* description : descriptions) {
      EXPECT_NE(text.find(description), std::string::npos) << name << " lacks " << description << " in:\n" << text;
    }
  }
}

// Word documents as they come: links to bookmarks that are gone, empty links, and Windows
// metafile pictures, none of which typst accepts. The PDF keeps their words and the pictures it
// can show.
TEST_F(DocumentConvertTest, WhatTypstRefusesIsLeftOutOfThePdf) {
  const EngineEnv env = test::repo_tools_env();
  ASSERT_EQ(test::run_command({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                               "color=red:s=16x16", "-frames:v", "1", (tmp / "red.png").string()})
                .status,
            0);
  // Smallest well-formed metafiles: an EMF header with its end record, a WMF header with its end.
  std::string emf(88, '\0');
  // Stores v little-endian in the four bytes starting at `at`.
  const auto put32 = [](std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put32(emf, 0, 1);  // header record, 88 bytes
  put32(emf, 4, 88);
  put32(emf, 16, 15);  // bounds in pixels: 16 x 16
  put32(emf, 20, 15);
  put32(emf, 32, 400);  // frame in 0.01 mm
  put32(emf, 36, 400);
  put32(emf, 40, 0x464D4520);  // " EMF"
  put32(emf, 44, 0x10000);
  put32(emf, 48, 108);  // file size and record count
  put32(emf, 52, 2);
  put32(emf, 72, 640);  // reference device in pixels and millimetres
  put32(emf, 76, 480);
  put32(emf, 80, 169);
  put32(emf, 84, 127);
  emf += "\x0E\0\0\0\x14\0\0\0\0\0\0\0\x10\0\0\0\x14\0\0\0"s;
  write_file(tmp / "chart.emf", emf);
  write_file(tmp / "logo.wmf", "\x01\0\x09\0\0\x03\x0C\0\0\0\0\0\x03\0\0\0\0\0\x03\0\0\0\0\0"s);
  write_file(tmp / "letter.html",
             "<h1 id=\"top\">Letter</h1><h2>Second part</h2>"
             "<p>See <a href=\"#nowhere\">the missing part</a>, <a href=\"\">an empty link</a>, "
             "<a href=\"#top\">the top</a> and <a href=\"#second-part\">the second part</a>.</p>"
             "<p><img src=\"chart.emf\" alt=\"sales chart\"> <img src=\"logo.wmf\" alt=\"company logo\"> "
             "<img src=\"red.png\" alt=\"red square\"></p>");
  // The resource path lets pandoc find the metafiles and the PNG named relative to tmp.
  ASSERT_TRUE(test::pinned_pandoc({"-f", "html", (tmp / "letter.html").string(), "--resource-path", tmp.path().string(),
                                   "-o", (tmp / "letter.docx").string()}));
  const std::string media = test::run_command({"unzip", "-l", (tmp / "letter.docx").string()}).out;
  // Proves the docx really holds both metafiles; otherwise the PDF check below would prove
  // nothing.
  ASSERT_NE(media.find(".emf"), std::string::npos) << media;
  ASSERT_NE(media.find(".wmf"), std::string::npos) << media;

  const auto converted =
      convert_document(env, tmp / "letter.docx", Format::Docx, convert_to(Format::Pdf), tmp / "letter.pdf", cancel);
  ASSERT_TRUE(converted.has_value()) << converted.error().display();
  const std::string text = test::document_plain_text(tmp / "letter.pdf", "pdf");
  for (const char* words :
       {"the missing part", "an empty link", "the top", "the second part", "sales chart", "company logo"}) {
    EXPECT_NE(text.find(words), std::string::npos) << "lacks " << words << " in:\n" << text;
  }
  const std::string images = test::run_command({"pdfimages", "-list", (tmp / "letter.pdf").string()}).out;
  // The PNG survives while both metafiles are left out.
  EXPECT_NE(images.find("16    16"), std::string::npos) << images;
}

// Generated manuals as saved pages: anchors on empty elements and inside headings (which never
// become typst labels), keywords and a language tag typst cannot take, inline code followed by a
// full stop, a term broken over two lines. The PDF gets every word, and the one link whose target
// typst does hold stays a link.
TEST_F(DocumentConvertTest, SavedPagesWithAnchorsTypstCannotHoldBecomePdfs) {
  const EngineEnv env = test::repo_tools_env();
  // The meta keywords content holds quotes, parentheses and a backslash.
  write_file(tmp / "manual.html",
             "<html lang=\"x-klingon\"><head><meta charset=\"utf-8\"><title>Manual</title>"
             "<meta name=\"keywords\" content=\"parser (&quot;fast&quot;) \\ reference\"></head><body>"
             "<p><a href=\"#reference\">see the reference</a>, <a href=\"#notice\">the notice</a>, "
             "<a href=\"#usage\">the usage part</a> and <a href=\"#\">nothing</a>.</p>"
             "<div><span id=\"notice\"></span><p>Notice text.</p></div>"
             "<p>Saved as <code class=\"LITERAL\">&lt;hash&gt;</code>.cache-<code>x`y</code>.z</p>"
             "<dl><dt>Context<br>struct</dt><dd>the definition</dd></dl>"
             "<h2><a name=\"reference\">Reference part</a></h2><h2 id=\"usage\">Usage part</h2></body></html>");
  const auto converted =
      convert_document(env, tmp / "manual.html", Format::Html, convert_to(Format::Pdf), tmp / "manual.pdf", cancel);
  ASSERT_TRUE(converted.has_value()) << converted.error().display();
  const std::string text = test::document_plain_text(tmp / "manual.pdf", "pdf");
  for (const char* words : {"see the reference", "the notice", "the usage part", "nothing", "Notice text.",
                            "Reference part", "<hash>.cache-x`y.z", "Context struct", "the definition"}) {
    EXPECT_NE(text.find(words), std::string::npos) << "lacks " << words << " in:\n" << text;
  }
  // Rewrites the PDF uncompressed and without object streams, so link annotations can be counted
  // as plain text.
  ASSERT_EQ(test::run_command({"qpdf", "--qdf", "--object-streams=disable", (tmp / "manual.pdf").string(),
                               (tmp / "plain.pdf").string()})
                .status,
            0);
  // Of the five links, only one stays a clickable link in the PDF.
  EXPECT_EQ(count_of(read_file(tmp / "plain.pdf"), "/Subtype /Link"), 1u);
}

// A document typst still refuses fails with typst's own first error, not pandoc's summary.
TEST_F(DocumentConvertTest, ADocumentTypstRefusesSaysWhy) {
  const EngineEnv env = test::repo_tools_env();
  // The PNG signature followed by bytes that are not an image.
  write_file(tmp / "broken.png", "\x89PNG\r\n\x1a\nthis is not really a png at all");
  write_file(tmp / "note.html", "<p>text <img src=\"broken.png\" alt=\"broken\"></p>");
  ASSERT_TRUE(test::pinned_pandoc({"-f", "html", (tmp / "note.html").string(), "--resource-path", tmp.path().string(),
                                   "-o", (tmp / "note.docx").string()}));
  const auto converted =
      convert_document(env, tmp / "note.docx", Format::Docx, convert_to(Format::Pdf), tmp / "note.pdf", cancel);
  ASSERT_FALSE(converted.has_value());
  // The message is typst's first error with "error: " removed, after "Conversion failed: ".
  EXPECT_TRUE(converted.error().display().starts_with("Conversion failed: failed to decode image"))
      << converted.error().display();
}

TEST_F(DocumentConvertTest, PlainTextToDocxNeedsNoTools) {
  // CRLF line endings and a lone Latin-1 é byte (0xE9).
  write_file(tmp / "notes.txt", "caf\xE9\r\nline two\n");
  const EngineEnv no_tools = test::env_with_tool_dirs({});
  ASSERT_TRUE(
      convert_document(no_tools, tmp / "notes.txt", Format::Txt, convert_to(Format::Docx), tmp / "out.docx", cancel)
          .has_value());
  // The Latin-1 byte becomes é, CRLF is normalised, and the two lines become two paragraphs with a
  // blank line between them.
  EXPECT_EQ(test::document_plain_text(tmp / "out.docx", "docx"), "caf\u00E9\n\nline two\n");
}

TEST_F(DocumentConvertTest, RefusalsComeBeforeAnyToolIsLookedUp) {
  // No tool folders and no install folder: reaching for pandoc would give "pandoc not found".
  const EngineEnv no_tools = test::env_with_tool_dirs({});
  write_file(tmp / "report.doc", "old word file");
  write_file(tmp / "notes.txt", "text");
  struct Case {
    const char* what;
    fs::path source;
    Format format;
    Action action;
    std::string message;
  };
  // In "not a document" the format argument says Pdf while the file is notes.txt: the refusal
  // follows the format argument and names the file.
  const Case cases[] = {
      {"doc to pdf", tmp / "report.doc", Format::Doc, convert_to(Format::Pdf), "PDF isn't supported for report.doc"},
      {"doc to txt", tmp / "report.doc", Format::Doc, convert_to(Format::Txt), "TXT isn't supported for report.doc"},
      {"not a document", tmp / "notes.txt", Format::Pdf, convert_to(Format::Txt), "TXT isn't supported for notes.txt"},
      {"not a conversion", tmp / "notes.txt", Format::Txt, Action{act::Compress{}},
       "Compress isn't supported for notes.txt"},
      {"speak", tmp / "notes.txt", Format::Txt, Action{act::Speak{"en"}}, "Speak isn't supported for notes.txt"},
  };
  for (const auto& c : cases) {
    const auto converted = convert_document(no_tools, c.source, c.format, c.action, tmp / "out", cancel);
    ASSERT_FALSE(converted.has_value()) << c.what;
    EXPECT_EQ(converted.error(), EngineError::message(c.message)) << c.what;
  }
  // No refusal created the output path.
  EXPECT_FALSE(fs::exists(tmp / "out"));
}

TEST_F(DocumentConvertTest, TargetsPandocDoesNotWriteAreRefused) {
  write_file(tmp / "notes.txt", "text");
  // ODT, DOC, JPG and MP3 are refused with the target's label, even with the real tools available.
  for (const Format target : {Format::Odt, Format::Doc, Format::Jpg, Format::Mp3}) {
    const auto converted = convert_document(test::repo_tools_env(), tmp / "notes.txt", Format::Txt, convert_to(target),
                                            tmp / "out", cancel);
    ASSERT_FALSE(converted.has_value());
    EXPECT_EQ(converted.error(), EngineError::message(format_label(target) + " isn't supported for notes.txt"));
  }
}

TEST_F(DocumentConvertTest, MissingToolsAreNamed) {
  write_file(tmp / "notes.txt", "text");
  write_file(tmp / "a.html", "<p>x</p>");
  // A tool folder that holds nothing, so pandoc is the first missing tool reported.
  const auto no_pandoc = convert_document(test::env_with_tool_dirs({tmp / "empty"}), tmp / "a.html", Format::Html,
                                          convert_to(Format::Txt), tmp / "out.txt", cancel);
  ASSERT_FALSE(no_pandoc.has_value());
  EXPECT_EQ(no_pandoc.error().display(), "pandoc not found");

  // pandoc alone: every document target but PDF.
  fs::create_directories(tmp / "pandoc-only");
  // pandoc alone is enough for HTML; PDF also needs typst.
  fs::create_symlink(test::repo_tools_dir() / "pandoc", tmp / "pandoc-only" / "pandoc");
  const EngineEnv pandoc_only = test::env_with_tool_dirs({tmp / "pandoc-only"});
  EXPECT_TRUE(
      convert_document(pandoc_only, tmp / "notes.txt", Format::Txt, convert_to(Format::Html), tmp / "out.html", cancel)
          .has_value());
  const auto no_typst =
      convert_document(pandoc_only, tmp / "notes.txt", Format::Txt, convert_to(Format::Pdf), tmp / "out.pdf", cancel);
  ASSERT_FALSE(no_typst.has_value());
  EXPECT_EQ(no_typst.error().display(), "typst not found");
}

// Damaged or mislabelled inputs, each in the form the installed pandoc reports it.
TEST_F(DocumentConvertTest, UnreadableInputsNameTheFile) {
  const EngineEnv env = test::repo_tools_env();
  write_file(tmp / "good.html", "<p>hello</p>");
  ASSERT_TRUE(test::pinned_pandoc({"-f", "html", (tmp / "good.html").string(), "-o", (tmp / "good.docx").string()}));
  ASSERT_TRUE(test::pinned_pandoc({"-f", "html", (tmp / "good.html").string(), "-o", (tmp / "good.odt").string()}));
  // A fixed seed keeps the noise identical on every run.
  std::mt19937 rng(7);
  std::string noise(3000, '\0');
  for (auto& c : noise) c = static_cast<char>(rng() & 0xFF);
  // Writes a valid zip holding only the given entries, so the container is sound while its
  // document parts are missing or wrong.
  const auto zip_of = [&](const fs::path& path, std::vector<std::pair<std::string, std::string>> entries) {
    write_file(path, "");
    auto writer = ZipWriter::open(path);
    ASSERT_TRUE(writer.has_value());
    for (const auto& [name, bytes] : entries) ASSERT_TRUE(writer->add_bytes(name, bytes, {}).has_value());
    ASSERT_TRUE(writer->finish().has_value());
  };

  write_file(tmp / "empty.docx", "");
  // The first 100 bytes of a real docx.
  write_file(tmp / "truncated.docx", read_file(tmp / "good.docx").substr(0, 100));
  write_file(tmp / "noise.docx", noise);
  zip_of(tmp / "other.docx", {{"a.txt", "hi"}});
  write_file(tmp / "broken.rtf", "{\\rtf1\\ansi\n{\\b bold\n");
  write_file(tmp / "noise.odt", noise);
  write_file(tmp / "truncated.odt", read_file(tmp / "good.odt").substr(0, 100));
  zip_of(tmp / "hollow.odt", {{"a.txt", "hi"}});
  // An ODT whose content and styles are not well-formed XML.
  zip_of(tmp / "bad-xml.odt", {{"content.xml", "<<<bad"}, {"styles.xml", "<<<bad"}});
  // A Word document renamed to a text format: pandoc refuses binary data where it expects text.
  write_file(tmp / "word.rtf", read_file(tmp / "good.docx"));
  write_file(tmp / "word.html", read_file(tmp / "good.docx"));
  struct Case {
    const char* name;
    Format format;
  };
  const Case cases[] = {
      {"empty.docx", Format::Docx},   {"truncated.docx", Format::Docx}, {"noise.docx", Format::Docx},
      {"other.docx", Format::Docx},   {"broken.rtf", Format::Rtf},      {"noise.odt", Format::Odt},
      {"truncated.odt", Format::Odt}, {"hollow.odt", Format::Odt},      {"bad-xml.odt", Format::Odt},
      {"word.rtf", Format::Rtf},      {"word.html", Format::Html},
  };
  for (const auto& c : cases) {
    // Both targets give the same "Can't read", so for a PDF the failure is reported from pandoc's
    // reading step and typst is never blamed.
    for (const Format target : {Format::Txt, Format::Pdf}) {
      const auto converted = convert_document(env, tmp / c.name, c.format, convert_to(target), tmp / "out", cancel);
      ASSERT_FALSE(converted.has_value()) << c.name;
      EXPECT_EQ(converted.error().display(), "Can't read "s + c.name);
    }
  }

  // pandoc takes plain text named .rtf as it is.
  write_file(tmp / "plain.rtf", "just text\n");
  ASSERT_TRUE(convert_document(env, tmp / "plain.rtf", Format::Rtf, convert_to(Format::Txt), tmp / "plain.txt", cancel)
                  .has_value());
  // The text passes through unchanged.
  EXPECT_EQ(read_file(tmp / "plain.txt"), "just text\n");
}

// The command lines, checked with stand-ins for pandoc and typst that record their calls.
class DocumentCommandLineTest : public DocumentConvertTest {
 protected:
  fs::path bin = tmp / "bin";
  fs::path record = tmp / "record";
  // The bin folder is the only tool folder, so the recording scripts are the only pandoc and typst
  // found.
  EngineEnv env = test::env_with_tool_dirs({bin});

  // Members are built before SetUp runs, so typst_record, declared below, already holds its path
  // here.
  void SetUp() override {
    // Records its folder and arguments, and keeps a copy of the HTML it is handed and of its filter.
    test::write_script(bin / "pandoc", "{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > " +
                                           test::shell_quote(record.string()) +
                                           "\nwhile [ $# -gt 0 ]; do\n"
                                           "  if [ \"$1\" = -f ] && [ \"$2\" = html ]; then cat \"$3\" > " +
                                           test::shell_quote((tmp / "input-copy").string()) +
                                           "; fi\n"
                                           "  if [ \"$1\" = --lua-filter ]; then cat \"$2\" > " +
                                           test::shell_quote((tmp / "filter-copy").string()) +
                                           "; fi\n"
                                           "  shift\ndone\n");
    // Records its folder and arguments and writes a PDF to its last argument.
    test::write_script(bin / "typst", "{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > " +
                                          test::shell_quote(typst_record.string()) +
                                          "\nfor out; do :; done\nprintf '%%PDF-stand-in' > \"$out\"\n");
  }

  fs::path typst_record = tmp / "typst-record";

  // Splits a file into lines with text_lines.
  static std::vector<std::string> lines_of(const fs::path& file) {
    std::vector<std::string> lines;
    std::string all = read_file(file);
    for (const auto line : text_lines(all)) lines.emplace_back(line);
    return lines;
  }
  std::vector<std::string> recorded() const { return lines_of(record); }

  // The arguments every pandoc run starts with: the sandbox, the reader, the input and the
  // filter, which was written into the run's folder.
  static std::vector<std::string> leading_args(const fs::path& work, const char* reader, const fs::path& input) {
    // The filter path lies in the work folder, so tests pass args[0], the recorded working folder,
    // as `work`.
    return {"--sandbox", "-f", reader, input.string(), "--lua-filter", (work / "document-filter.lua").string()};
  }
  static std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
};

// pandoc runs inside a work folder named "kov-<pid>-…"; HTML output is a standalone page (-s)
// titled after the source's stem, "Report".
TEST_F(DocumentCommandLineTest, HtmlOutputIsAStandalonePageTitledAfterTheSource) {
  write_file(tmp / "Report.docx", "docx bytes");
  ASSERT_TRUE(
      convert_document(env, tmp / "Report.docx", Format::Docx, convert_to(Format::Html), tmp / "out.html", cancel)
          .has_value());
  const auto args = recorded();
  ASSERT_FALSE(args.empty());
  EXPECT_TRUE(fs::path(args[0]).filename().string().starts_with("kov-" + std::to_string(::getpid()) + "-")) << args[0];
  EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.end()),
            joined(leading_args(args[0], "docx", tmp / "Report.docx"),
                   {"-t", "html", "-o", (tmp / "out.html").string(), "-s", "--metadata", "title=Report"}));
  // The filter written for pandoc is exactly document_filter_source().
  EXPECT_EQ(read_file(tmp / "filter-copy"), document_filter_source());
}

TEST_F(DocumentCommandLineTest, WritersAndReadersByFormat) {
  struct Case {
    const char* source;
    Format format;
    Format target;
    const char* reader;
    const char* writer;
  };
  const Case cases[] = {
      {"a.rtf", Format::Rtf, Format::Txt, "rtf", "plain"},
      {"a.odt", Format::Odt, Format::Docx, "odt", "docx"},
      {"a.html", Format::Html, Format::Rtf, "html", "rtf"},
      {"a.docx", Format::Docx, Format::Txt, "docx", "plain"},
  };
  for (const auto& c : cases) {
    write_file(tmp / c.source, "x");
    const fs::path out = tmp / "out";
    ASSERT_TRUE(convert_document(env, tmp / c.source, c.format, convert_to(c.target), out, cancel).has_value());
    const auto args = recorded();
    std::vector<std::string> expected =
        joined(leading_args(args[0], c.reader, tmp / c.source), {"-t", c.writer, "-o", out.string()});
    // RTF is written whole (header, font and colour tables), not as a fragment.
    if (c.target == Format::Rtf) expected.emplace_back("-s");
    EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.end()), expected) << c.source;
  }
}

// Plain text becomes HTML in work/text.html, pandoc turns that into typst source, and typst
// compiles it with the work folder as its root and the final output as its target.
TEST_F(DocumentCommandLineTest, PlainTextToPdfGoesThroughTheWorkFolder) {
  write_file(tmp / "notes.txt", "a<b & c>d\r\nsecond\n");
  ASSERT_TRUE(convert_document(env, tmp / "notes.txt", Format::Txt, convert_to(Format::Pdf), tmp / "out.pdf", cancel)
                  .has_value());
  const auto args = recorded();
  ASSERT_FALSE(args.empty());
  const fs::path work = args[0];
  // pandoc writes the typst source; typst typesets it with the work folder as all it may read, and
  // writes the PDF straight to the output.
  EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.end()),
            joined(leading_args(work, "html", work / "text.html"),
                   {"-t", "typst", "-s", "-o", (work / "out.typ").string(), "-V", "mainfont=DejaVu Sans"}));
  EXPECT_EQ(lines_of(typst_record),
            (std::vector<std::string>{work.string(), "compile", "--root", work.string(), "--format", "pdf",
                                      (work / "out.typ").string(), (tmp / "out.pdf").string()}));
  // Markup characters are escaped, and each line, CRLF-terminated or not, becomes its own
  // paragraph.
  EXPECT_EQ(read_file(tmp / "input-copy"),
            "<!doctype html><meta charset=\"utf-8\">\n<p>a&lt;b &amp; c&gt;d</p>\n<p>second</p>\n");
  EXPECT_EQ(read_file(tmp / "out.pdf"), "%PDF-stand-in");
  // The work folder is removed after success.
  EXPECT_FALSE(fs::exists(work));
}

TEST_F(DocumentCommandLineTest, RelativePathsStandOnTheirOwn) {
  const fs::path here = fs::current_path();
  // A name starting with a dash could be read as an option; the command line carries it as an
  // absolute path instead.
  write_file(tmp / "-odd.rtf", "x");
  fs::current_path(tmp.path());
  const auto converted =
      convert_document(env, "-odd.rtf", Format::Rtf, convert_to(Format::Txt), fs::path("out.txt"), cancel);
  fs::current_path(here);
  ASSERT_TRUE(converted.has_value());
  const auto args = recorded();
  // Both the source and the output are passed as absolute paths resolved against the working
  // folder at call time.
  EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.end()),
            joined(leading_args(args[0], "rtf", tmp / "-odd.rtf"), {"-t", "plain", "-o", (tmp / "out.txt").string()}));
}

TEST_F(DocumentCommandLineTest, FailuresAndCancelLeaveNoWorkFolder) {
  write_file(tmp / "notes.txt", "text");
  // Any pandoc failure reports the source as unreadable; pandoc's own message is not shown.
  test::write_script(bin / "pandoc", "echo 'couldn'\"'\"'t parse it' >&2\nexit 3\n");
  const auto unreadable =
      convert_document(env, tmp / "notes.txt", Format::Txt, convert_to(Format::Html), tmp / "out.html", cancel);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error(), EngineError::unreadable("notes.txt"));

  // typst's first error says what went wrong; what follows is source excerpts and later errors.
  test::write_script(bin / "pandoc", "exit 0\n");
  test::write_script(bin / "typst",
                     "printf '%s\\n' 'warning: unknown font family' 'error: label `<x>` does not exist' "
                     "'   | #link(<x>)' 'error: a later one' '   | ...' >&2\nexit 1\n");
  const auto typeset =
      convert_document(env, tmp / "notes.txt", Format::Txt, convert_to(Format::Pdf), tmp / "out.pdf", cancel);
  ASSERT_FALSE(typeset.has_value());
  // Warnings, source excerpts and later errors are skipped; only the first error line is kept,
  // without its prefix.
  EXPECT_EQ(typeset.error(), EngineError::failed("label `<x>` does not exist"));

  test::write_script(bin / "pandoc", "sleep 30\n");
  // With the flag already set, the run is reported as cancelled.
  cancel.set();
  const auto cancelled =
      convert_document(env, tmp / "notes.txt", Format::Txt, convert_to(Format::Pdf), tmp / "out.pdf", cancel);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error(), EngineError::cancelled());

  // The flag is still set here, yet a missing source is reported as a failure with the system's
  // message, not as cancelled and not as "Can't read".
  const auto missing =
      convert_document(env, tmp / "gone.txt", Format::Txt, convert_to(Format::Html), tmp / "out.html", cancel);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), EngineError::failed("No such file or directory"));
}

}  // namespace
}  // namespace kov::engines
