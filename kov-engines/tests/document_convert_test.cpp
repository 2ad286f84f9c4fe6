#include "actions/document_convert.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <random>

#include "document_fixtures.hpp"
#include "kov/core/action.hpp"
#include "kov/core/format.hpp"
#include "actions/document_text.hpp"
#include "kov/engines/job_support.hpp"
#include "codecs/zip_writer.hpp"
#include "test_support.hpp"

namespace kov {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::read_file;
using testing::write_file;

// A document with a heading, a line with a non-ASCII letter and a table.
constexpr std::string_view kReportHtml =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>r</title></head><body>"
    "<h1>Quarterly Report</h1><p>Caf\u00E9 prices rose.</p>"
    "<table><thead><tr><th>Item</th><th>Price</th></tr></thead>"
    "<tbody><tr><td>Coffee</td><td>31</td></tr><tr><td>Tea</td><td>27</td></tr></tbody></table>"
    "</body></html>";

// The same content as plain text.
constexpr std::string_view kReportText = "Quarterly Report\nCaf\u00E9 prices rose.\nItem Price\nCoffee 31\nTea 27\n";

// The work folders of this process that still exist.
std::size_t work_dirs_left() {
  std::size_t n = 0;
  const std::string prefix = "kov-" + std::to_string(::getpid()) + "-";
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(temp_root(), ec)) {
    if (e.path().filename().string().starts_with(prefix)) ++n;
  }
  return n;
}

std::string utf16(std::string_view ascii_or_latin1, bool big_endian) {
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (unsigned char c : ascii_or_latin1) {
    out += big_endian ? '\0' : static_cast<char>(c);
    out += big_endian ? static_cast<char>(c) : '\0';
  }
  return out;
}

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

Action convert_to(Format target) { return act::Convert{target}; }

class DocumentConvertTest : public ::testing::Test {
 protected:
  testing::TempDir tmp;
  CancelFlag cancel;
  std::size_t work_dirs_before = work_dirs_left();

  void TearDown() override { EXPECT_EQ(work_dirs_left(), work_dirs_before) << "a work folder was left behind"; }
};

// Every source format to every target it is offered, with the real pandoc and typst.
TEST_F(DocumentConvertTest, EverySourceToEveryTarget) {
  const EngineEnv env = testing::repo_tools_env();
  ASSERT_TRUE(find_tool(env, "pandoc") && find_tool(env, "typst")) << "run scripts/setup to install the pinned tools";

  write_file(tmp / "src" / "report.html", std::string(kReportHtml));
  for (const char* ext : {"docx", "rtf", "odt"}) {
    ASSERT_TRUE(testing::pinned_pandoc({"-f", "html", (tmp / "src" / "report.html").string(), "-s", "-o",
                                        (tmp / "src" / ("report."s + ext)).string()}));
  }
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
  write_file(tmp / "src" / "latin1.txt", latin);
  const Source sources[] = {
      {"utf8.txt", Format::Txt, false},    {"bom.txt", Format::Txt, false},     {"utf16le.txt", Format::Txt, false},
      {"utf16be.txt", Format::Txt, false}, {"latin1.txt", Format::Txt, false},  {"report.docx", Format::Docx, true},
      {"report.rtf", Format::Rtf, true},   {"report.html", Format::Html, true}, {"report.odt", Format::Odt, true},
  };
  for (const auto& s : sources) {
    const fs::path source = tmp / "src" / s.name;
    const std::string before = read_file(source);
    for (const Format target : targets_for_format(s.format)) {
      const std::string what = std::string(s.name) + " to " + std::string(format_identifier(target));
      const fs::path output = tmp / "out" / (fs::path(s.name).stem().string() + "." + std::string(format_identifier(target)));
      fs::create_directories(output.parent_path());
      const auto converted = convert_document(env, source, s.format, convert_to(target), output, cancel);
      ASSERT_TRUE(converted.has_value()) << what << ": " << converted.error().display();

      std::string text;
      switch (target) {
        case Format::Pdf: {
          const std::string pdf = read_file(output);
          EXPECT_TRUE(pdf.starts_with("%PDF-")) << what;
          text = testing::document_plain_text(output, "pdf");
          break;
        }
        case Format::Txt: text = read_file(output); break;
        case Format::Html:
          EXPECT_NE(read_file(output).find("<title>" + fs::path(s.name).stem().string() + "</title>"), std::string::npos)
              << what;
          text = testing::document_plain_text(output, "html");
          break;
        default: text = testing::document_plain_text(output, std::string(format_identifier(target)));
      }
      for (const char* word : {"Quarterly Report", "Caf\u00E9 prices rose.", "Coffee", "Tea"}) {
        EXPECT_NE(text.find(word), std::string::npos) << what << " lacks " << word << " in:\n" << text;
      }
      // A table keeps each row's cells together on one line of text.
      const auto row = text.find("Coffee");
      if (s.has_table && row != std::string::npos) {
        const std::string line = text.substr(row, text.find('\n', row) - row);
        EXPECT_NE(line.find("31"), std::string::npos) << what << ": row split apart in:\n" << text;
      }
    }
    EXPECT_EQ(read_file(source), before) << s.name << " was modified";
  }
}

// pandoc puts a document's images in a folder of the system's temporary folder; typst must be able
// to read them wherever the program happens to run.
TEST_F(DocumentConvertTest, ImagesOfADocumentReachThePdf) {
  const EngineEnv env = testing::repo_tools_env();
  ASSERT_EQ(testing::run_command({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                  "color=red:s=16x16", "-frames:v", "1", (tmp / "red.png").string()})
                .status,
            0);
  write_file(tmp / "pic.html", "<p>picture</p><img src=\"" + (tmp / "red.png").string() + "\">");
  ASSERT_TRUE(testing::pinned_pandoc({"-f", "html", (tmp / "pic.html").string(), "-o", (tmp / "pic.docx").string()}));
  const fs::path here = fs::current_path();
  fs::current_path(tmp.path());  // a folder that is not the temporary folder
  const auto converted =
      convert_document(env, tmp / "pic.docx", Format::Docx, convert_to(Format::Pdf), tmp / "pic.pdf", cancel);
  fs::current_path(here);
  ASSERT_TRUE(converted.has_value()) << converted.error().display();
  const std::string images = testing::run_command({"pdfimages", "-list", (tmp / "pic.pdf").string()}).out;
  EXPECT_NE(images.find("16    16"), std::string::npos) << images;
}

// A document cannot make pandoc pack other local files, or anything fetched, into its output.
TEST_F(DocumentConvertTest, ADocumentReachesNoOtherFiles) {
  const EngineEnv env = testing::repo_tools_env();
  write_file(tmp / "secret.txt", "private words");
  write_file(tmp / "page.html", "<p>page</p><img src=\"file://" + (tmp / "secret.txt").string() +
                                    "\"><img src=\"" + (tmp / "secret.txt").string() + "\">");
  ASSERT_TRUE(
      convert_document(env, tmp / "page.html", Format::Html, convert_to(Format::Docx), tmp / "page.docx", cancel)
          .has_value());
  const std::string listing = testing::run_command({"unzip", "-l", (tmp / "page.docx").string()}).out;
  EXPECT_EQ(listing.find("media/"), std::string::npos) << listing;
  EXPECT_NE(testing::document_plain_text(tmp / "page.docx", "docx").find("page"), std::string::npos);
}

TEST_F(DocumentConvertTest, PlainTextToDocxNeedsNoTools) {
  write_file(tmp / "notes.txt", "caf\xE9\r\nline two\n");
  const EngineEnv no_tools = testing::env_with_tool_dirs({});
  ASSERT_TRUE(convert_document(no_tools, tmp / "notes.txt", Format::Txt, convert_to(Format::Docx), tmp / "out.docx",
                               cancel)
                  .has_value());
  EXPECT_EQ(testing::document_plain_text(tmp / "out.docx", "docx"), "caf\u00E9\n\nline two\n");
}

TEST_F(DocumentConvertTest, RefusalsComeBeforeAnyToolIsLookedUp) {
  // No tool folders and no install folder: reaching for pandoc would give "pandoc not found".
  const EngineEnv no_tools = testing::env_with_tool_dirs({});
  write_file(tmp / "report.doc", "old word file");
  write_file(tmp / "notes.txt", "text");
  struct Case {
    const char* what;
    fs::path source;
    Format format;
    Action action;
    std::string message;
  };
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
  EXPECT_FALSE(fs::exists(tmp / "out"));
}

TEST_F(DocumentConvertTest, TargetsPandocDoesNotWriteAreRefused) {
  write_file(tmp / "notes.txt", "text");
  for (const Format target : {Format::Odt, Format::Doc, Format::Jpg, Format::Mp3}) {
    const auto converted =
        convert_document(testing::repo_tools_env(), tmp / "notes.txt", Format::Txt, convert_to(target), tmp / "out", cancel);
    ASSERT_FALSE(converted.has_value());
    EXPECT_EQ(converted.error(), EngineError::message(format_label(target) + " isn't supported for notes.txt"));
  }
}

TEST_F(DocumentConvertTest, MissingToolsAreNamed) {
  write_file(tmp / "notes.txt", "text");
  write_file(tmp / "a.html", "<p>x</p>");
  const auto no_pandoc = convert_document(testing::env_with_tool_dirs({tmp / "empty"}), tmp / "a.html", Format::Html,
                                          convert_to(Format::Txt), tmp / "out.txt", cancel);
  ASSERT_FALSE(no_pandoc.has_value());
  EXPECT_EQ(no_pandoc.error().display(), "pandoc not found");

  // pandoc alone: every document target but PDF.
  fs::create_directories(tmp / "pandoc-only");
  fs::create_symlink(testing::repo_tools_dir() / "pandoc", tmp / "pandoc-only" / "pandoc");
  const EngineEnv pandoc_only = testing::env_with_tool_dirs({tmp / "pandoc-only"});
  EXPECT_TRUE(convert_document(pandoc_only, tmp / "notes.txt", Format::Txt, convert_to(Format::Html), tmp / "out.html",
                               cancel)
                  .has_value());
  const auto no_typst =
      convert_document(pandoc_only, tmp / "notes.txt", Format::Txt, convert_to(Format::Pdf), tmp / "out.pdf", cancel);
  ASSERT_FALSE(no_typst.has_value());
  EXPECT_EQ(no_typst.error().display(), "typst not found");
}

// Damaged or mislabelled inputs, each in the form the installed pandoc reports it.
TEST_F(DocumentConvertTest, UnreadableInputsNameTheFile) {
  const EngineEnv env = testing::repo_tools_env();
  write_file(tmp / "good.html", "<p>hello</p>");
  ASSERT_TRUE(testing::pinned_pandoc({"-f", "html", (tmp / "good.html").string(), "-o", (tmp / "good.docx").string()}));
  ASSERT_TRUE(testing::pinned_pandoc({"-f", "html", (tmp / "good.html").string(), "-o", (tmp / "good.odt").string()}));
  std::mt19937 rng(7);
  std::string noise(3000, '\0');
  for (auto& c : noise) c = static_cast<char>(rng() & 0xFF);
  const auto zip_of = [&](const fs::path& path, std::vector<std::pair<std::string, std::string>> entries) {
    write_file(path, "");
    auto writer = ZipWriter::open(path);
    ASSERT_TRUE(writer.has_value());
    for (const auto& [name, bytes] : entries) ASSERT_TRUE(writer->add_bytes(name, bytes, {}).has_value());
    ASSERT_TRUE(writer->finish().has_value());
  };

  write_file(tmp / "empty.docx", "");
  write_file(tmp / "truncated.docx", read_file(tmp / "good.docx").substr(0, 100));
  write_file(tmp / "noise.docx", noise);
  zip_of(tmp / "other.docx", {{"a.txt", "hi"}});
  write_file(tmp / "broken.rtf", "{\\rtf1\\ansi\n{\\b bold\n");
  write_file(tmp / "noise.odt", noise);
  write_file(tmp / "truncated.odt", read_file(tmp / "good.odt").substr(0, 100));
  zip_of(tmp / "hollow.odt", {{"a.txt", "hi"}});
  zip_of(tmp / "bad-xml.odt", {{"content.xml", "<<<bad"}, {"styles.xml", "<<<bad"}});
  struct Case {
    const char* name;
    Format format;
  };
  const Case cases[] = {
      {"empty.docx", Format::Docx}, {"truncated.docx", Format::Docx}, {"noise.docx", Format::Docx},
      {"other.docx", Format::Docx}, {"broken.rtf", Format::Rtf},      {"noise.odt", Format::Odt},
      {"truncated.odt", Format::Odt}, {"hollow.odt", Format::Odt},    {"bad-xml.odt", Format::Odt},
  };
  for (const auto& c : cases) {
    for (const Format target : {Format::Txt, Format::Pdf}) {
      const auto converted = convert_document(env, tmp / c.name, c.format, convert_to(target), tmp / "out", cancel);
      ASSERT_FALSE(converted.has_value()) << c.name;
      EXPECT_EQ(converted.error().display(), "Can't read "s + c.name);
    }
  }

  // pandoc takes plain text named .rtf as it is.
  write_file(tmp / "plain.rtf", "just text\n");
  ASSERT_TRUE(
      convert_document(env, tmp / "plain.rtf", Format::Rtf, convert_to(Format::Txt), tmp / "plain.txt", cancel).has_value());
  EXPECT_EQ(read_file(tmp / "plain.txt"), "just text\n");
}

// The command lines, checked with stand-ins for pandoc and typst that record their calls.
class DocumentCommandLineTest : public DocumentConvertTest {
 protected:
  fs::path bin = tmp / "bin";
  fs::path record = tmp / "record";
  EngineEnv env = testing::env_with_tool_dirs({bin});

  void SetUp() override {
    // Records its folder and arguments, and writes a PDF where one is asked for.
    testing::write_script(bin / "pandoc",
                          "{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > " +
                              testing::shell_quote(record.string()) +
                              "\nwhile [ $# -gt 0 ]; do\n"
                              "  if [ \"$1\" = -o ]; then out=\"$2\"; fi\n"
                              "  if [ \"$1\" = -f ] && [ \"$2\" = html ]; then cat \"$3\" > " +
                              testing::shell_quote((tmp / "input-copy").string()) +
                              "; fi\n"
                              "  shift\ndone\n"
                              "case \"$out\" in *.pdf) printf '%%PDF-stand-in' > \"$out\";; esac\n");
    testing::write_script(bin / "typst", "exit 0\n");
  }

  std::vector<std::string> recorded() const {
    std::vector<std::string> lines;
    std::string all = read_file(record);
    for (const auto line : text_lines(all)) lines.emplace_back(line);
    return lines;
  }
};

TEST_F(DocumentCommandLineTest, HtmlOutputIsAStandalonePageTitledAfterTheSource) {
  write_file(tmp / "Report.docx", "docx bytes");
  ASSERT_TRUE(convert_document(env, tmp / "Report.docx", Format::Docx, convert_to(Format::Html), tmp / "out.html", cancel)
                  .has_value());
  const auto args = recorded();
  ASSERT_FALSE(args.empty());
  EXPECT_TRUE(fs::path(args[0]).filename().string().starts_with("kov-" + std::to_string(::getpid()) + "-")) << args[0];
  EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.end()),
            (std::vector<std::string>{"--sandbox", "-f", "docx", (tmp / "Report.docx").string(), "-t", "html", "-o",
                                      (tmp / "out.html").string(), "-s", "--metadata", "title=Report"}));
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
    EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.end()),
              (std::vector<std::string>{"--sandbox", "-f", c.reader, (tmp / c.source).string(), "-t", c.writer, "-o",
                                        out.string()}))
        << c.source;
  }
}

TEST_F(DocumentCommandLineTest, PlainTextToPdfGoesThroughTheWorkFolder) {
  write_file(tmp / "notes.txt", "a<b & c>d\r\nsecond\n");
  ASSERT_TRUE(
      convert_document(env, tmp / "notes.txt", Format::Txt, convert_to(Format::Pdf), tmp / "out.pdf", cancel).has_value());
  const auto args = recorded();
  ASSERT_EQ(args.size(), 13u);
  const fs::path work = args[0];
  EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.end()),
            (std::vector<std::string>{"--sandbox", "-f", "html", (work / "text.html").string(), "--pdf-engine",
                                      (bin / "typst").string(), "--pdf-engine-opt", "--root=/", "-o",
                                      (work / "out.pdf").string(), "-V", "mainfont=DejaVu Sans"}));
  EXPECT_EQ(read_file(tmp / "input-copy"),
            "<!doctype html><meta charset=\"utf-8\">\n<p>a&lt;b &amp; c&gt;d</p>\n<p>second</p>\n");
  EXPECT_EQ(read_file(tmp / "out.pdf"), "%PDF-stand-in");
  EXPECT_FALSE(fs::exists(work));
}

TEST_F(DocumentCommandLineTest, RelativePathsStandOnTheirOwn) {
  const fs::path here = fs::current_path();
  write_file(tmp / "-odd.rtf", "x");
  fs::current_path(tmp.path());
  const auto converted = convert_document(env, "-odd.rtf", Format::Rtf, convert_to(Format::Txt), "out.txt", cancel);
  fs::current_path(here);
  ASSERT_TRUE(converted.has_value());
  const auto args = recorded();
  EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.end()),
            (std::vector<std::string>{"--sandbox", "-f", "rtf", (tmp / "-odd.rtf").string(), "-t", "plain", "-o",
                                      (tmp / "out.txt").string()}));
}

TEST_F(DocumentCommandLineTest, FailuresAndCancelLeaveNoWorkFolder) {
  write_file(tmp / "notes.txt", "text");
  testing::write_script(bin / "pandoc", "echo 'couldn'\"'\"'t parse it' >&2\nexit 3\n");
  const auto unreadable =
      convert_document(env, tmp / "notes.txt", Format::Txt, convert_to(Format::Html), tmp / "out.html", cancel);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error(), EngineError::unreadable("notes.txt"));

  testing::write_script(bin / "pandoc", "sleep 30\n");
  cancel.set();
  const auto cancelled =
      convert_document(env, tmp / "notes.txt", Format::Txt, convert_to(Format::Pdf), tmp / "out.pdf", cancel);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error(), EngineError::cancelled());

  const auto missing =
      convert_document(env, tmp / "gone.txt", Format::Txt, convert_to(Format::Html), tmp / "out.html", cancel);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), EngineError::failed("No such file or directory"));
}

}  // namespace
}  // namespace kov
