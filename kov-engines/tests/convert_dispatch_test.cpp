// convert_file with the real engines: every action each kind of source is offered reaches the
// engine that belongs to it and ends as a published output of the right name and content.

#include <gtest/gtest.h>

#include <set>

#include "document_fixtures.hpp"
#include "kov/engines/convert_file.hpp"
#include "media_fixtures.hpp"
#include "progress_log.hpp"
#include "test_support.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

namespace fs = std::filesystem;
using test::names_in;
using test::read_file;
using test::write_file;

// The first four bytes of a file, enough for the signatures below. A shorter file gives fewer
// bytes.
std::string magic(const fs::path& file) { return read_file(file).substr(0, 4); }

// Compared with starts_with, so this three-byte prefix matches whatever the fourth byte is.
const std::string kJpeg = "\xFF\xD8\xFF";
const std::string kPng = "\x89PNG";

// One action to run on a source, with the output it must publish and how that output is checked.
struct Row {
  const char* what;
  Action action;
  const char* output;  // the published file or folder, beside the source; null when nothing is written
  std::function<std::string(const fs::path&)> check;  // empty text when the (first) output is right
  std::vector<std::string> inside = {};               // the files of a published folder, in order
};

class ConvertDispatchTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  EngineEnv env = all_tools();
  CancelFlag cancel;

  // The repository's tools come first, and the system tool directories are appended after them.
  static EngineEnv all_tools() {
    EngineEnv e = test::repo_tools_env();
    for (const auto& d : test::system_tools().dirs) e.tools.dirs.push_back(d);
    return e;
  }

  // Runs each row on a fresh copy of the source and checks outcome, names and content.
  void run_rows(const fs::path& fixture, const std::vector<Row>& rows) {
    for (const auto& row : rows) {
      // Each row gets its own folder, so outputs from earlier rows cannot spoil the name check at
      // the end.
      test::TempDir folder;
      const fs::path source = folder / fixture.filename();
      fs::copy_file(fixture, source);
      test::ProgressLog progress;
      const auto result = convert_file(env, source, row.action, cancel, progress.fn());
      ASSERT_TRUE(result.has_value()) << row.what << ": " << result.error().display();
      // Every action must leave the source byte for byte as it was.
      EXPECT_EQ(read_file(source), read_file(fixture)) << row.what << ": the source changed";
      std::set<std::string> expected_names{source.filename().string()};
      // A null output means the engine must report the source as already optimized and write
      // nothing.
      if (row.output == nullptr) {
        EXPECT_EQ(*result, FileOutcome::already_optimized()) << row.what;
      } else {
        std::vector<fs::path> outputs;
        // With a folder, the outcome must list each file inside it, in the row's order. Otherwise
        // it lists the single output.
        for (const auto& name : row.inside) outputs.push_back(folder / row.output / name);
        if (row.inside.empty()) outputs.push_back(folder / row.output);
        EXPECT_EQ(*result, FileOutcome::saved(outputs)) << row.what;
        // The source and this one output must be the only entries left in the folder.
        expected_names.insert(row.output);
        if (!row.inside.empty()) {
          EXPECT_EQ(names_in(folder / row.output), std::set<std::string>(row.inside.begin(), row.inside.end()))
              << row.what;
        }
        if (row.check) {
          // The content check runs on the first output only.
          EXPECT_EQ(row.check(outputs.front()), "") << row.what;
        }
        ASSERT_FALSE(progress.values.empty()) << row.what;
        // Progress must end at exactly 1.0 whenever something was written.
        EXPECT_EQ(progress.values.back(), 1.0) << row.what;
      }
      // Catches stray temporary files left beside the source.
      EXPECT_EQ(names_in(folder.path()), expected_names) << row.what;
    }
  }
};

// Gives empty text when the file begins with the prefix, and otherwise a message showing the bytes
// found.
std::function<std::string(const fs::path&)> starts_with(std::string prefix) {
  return [prefix](const fs::path& out) { return magic(out).starts_with(prefix) ? "" : "wrong content: " + magic(out); };
}

// The container is matched as a substring of ffprobe's format_name. An empty key skips the second
// check, and a value of "" asks for that fact to be empty.
std::function<std::string(const fs::path&)> media(std::string container, std::string key = {}, std::string value = {}) {
  return [=](const fs::path& out) -> std::string {
    auto facts = test::ffprobe_facts(out);
    if (facts["format.format_name"].find(container) == std::string::npos)
      return "container " + facts["format.format_name"];
    if (!key.empty() && facts[key] != value) return key + " is " + facts[key];
    return {};
  };
}

// First checks the signature, then compares the width header field as text.
std::function<std::string(const fs::path&)> image_width(std::string prefix, std::string width) {
  return [=](const fs::path& out) -> std::string {
    if (!magic(out).starts_with(prefix)) return "wrong content";
    const std::string w = test::header_field(out, "width");
    return w == width ? "" : "width " + w;
  };
}

TEST_F(ConvertDispatchTest, Images) {
  // An uncompressed PNG, so that every compression gains.
  const fs::path photo = dir / "photo.png";
  ASSERT_EQ(test::run_command({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc=s=320x240",
                               "-frames:v", "1", "-compression_level", "0", photo.string()})
                .status,
            0);
  // A budget far above the source still yields a JPEG share copy here. In the PDF, video and audio
  // rows, a budget equal to the source size writes nothing.
  run_rows(photo,
           {
               {"convert", act::Convert{Format::Jpg}, "photo.jpg", starts_with(kJpeg)},
               {"compress", act::Compress{}, "photo Compressed.png", starts_with(kPng)},
               {"remove metadata", act::RemoveMetadata{}, "photo Clean.png", starts_with(kPng)},
               {"share within budget", act::CompressForSharing{25'000'000}, "photo Share.jpg", starts_with(kJpeg)},
               {"crop", act::Crop{CropRect{10, 10, 32, 24}}, "photo Cropped.png", image_width(kPng, "32")},
           });
}

TEST_F(ConvertDispatchTest, Documents) {
  const fs::path notes = dir / "notes.txt";
  // The non-ASCII word is written as UTF-8 bytes, and it is looked for as the same character after
  // conversion.
  write_file(notes, "Meeting notes\nCaf\xC3\xA9 at ten\n");
  // Builds a check that reads the output with the named reader and looks for the second line's
  // text.
  const auto text_in = [](const char* reader) {
    return [reader](const fs::path& out) -> std::string {
      const std::string text = test::document_plain_text(out, reader);
      return text.find("Caf\u00E9 at ten") != std::string::npos ? "" : "text is " + text;
    };
  };
  run_rows(notes, {
                      {"to docx", act::Convert{Format::Docx}, "notes.docx", text_in("docx")},
                      {"to pdf", act::Convert{Format::Pdf}, "notes.pdf", text_in("pdf")},
                      {"to html", act::Convert{Format::Html}, "notes.html", text_in("html")},
                      {"to rtf", act::Convert{Format::Rtf}, "notes.rtf", text_in("rtf")},
                  });
}

TEST_F(ConvertDispatchTest, Pdf) {
  // Two pages with their streams left uncompressed, so that every compression gains.
  write_file(dir / "page.html", "<h1>Quarterly Report</h1><p>Sales rose.</p>");
  // The PDF is made by pandoc, using the repository's typst as its PDF engine.
  ASSERT_TRUE(test::pinned_pandoc({"-f", "html", (dir / "page.html").string(), "--pdf-engine",
                                   (test::repo_tools_dir() / "typst").string(), "-o", (dir / "one.pdf").string()}));
  // Lists one.pdf twice after --empty, so two.pdf has the same page twice.
  ASSERT_EQ(test::run_command({"qpdf", "--empty", "--pages", (dir / "one.pdf").string(), (dir / "one.pdf").string(),
                               "--", (dir / "two.pdf").string()})
                .status,
            0);
  const fs::path report = dir / "report.pdf";
  ASSERT_EQ(test::run_command({"qpdf", "--stream-data=uncompress", "--object-streams=disable",
                               (dir / "two.pdf").string(), report.string()})
                .status,
            0);
  // The size of the uncompressed source, which sets the share budgets below.
  const auto size = fs::file_size(report);
  const auto pdf = starts_with("%PDF");
  const auto text = [](const fs::path& out) -> std::string {
    const std::string t = read_file(out);
    return t.find("Quarterly Report") != std::string::npos ? "" : "text is " + t;
  };
  const auto docx_text = [](const fs::path& out) -> std::string {
    const std::string t = test::document_plain_text(out, "docx");
    return t.find("Quarterly Report") != std::string::npos ? "" : "text is " + t;
  };
  // Multi-page image conversions publish a folder named with the format, holding pages numbered
  // 001, 002.
  run_rows(report, {
                       {"to jpg",
                        act::Convert{Format::Jpg},
                        "report (JPG)",
                        starts_with(kJpeg),
                        {"report 001.jpg", "report 002.jpg"}},
                       {"to png",
                        act::Convert{Format::Png},
                        "report (PNG)",
                        starts_with(kPng),
                        {"report 001.png", "report 002.png"}},
                       {"to txt", act::Convert{Format::Txt}, "report.txt", text},
                       {"to docx", act::Convert{Format::Docx}, "report.docx", docx_text},
                       {"compress", act::Compress{}, "report Compressed.pdf", pdf},
                       {"remove metadata", act::RemoveMetadata{}, "report Clean.pdf", pdf},
                       // What the objects shrink to (the streams compressed) meets a budget just below the source.
                       {"share", act::CompressForSharing{size - 1}, "report Share.pdf", pdf},
                       {"share within budget", act::CompressForSharing{size}, nullptr, {}},
                       {"split", act::SplitPdf{}, "report (Pages)", pdf, {"report 001.pdf", "report 002.pdf"}},
                       {"split a range", act::SplitPdf{{PageSpec{2, std::nullopt}}}, "report 002.pdf", pdf},
                       {"crop", act::Crop{CropRect{0, 0, 200, 100}}, "report Cropped.pdf", pdf},
                   });
  // A one-page PDF converts to a single PNG beside the source, not to a folder.
  run_rows(dir / "one.pdf", {{"one page to png", act::Convert{Format::Png}, "one.png", starts_with(kPng)}});
}

TEST_F(ConvertDispatchTest, Video) {
  // Lossless, so that every compression gains.
  const fs::path clip = dir / "clip.mp4";
  auto recipe = test::clip(160, 120, 1.0);
  // The title tag gives remove metadata something to clear, and crf 0 keeps the clip lossless.
  recipe.extra = {"-c:v", "libx264", "-crf", "0", "-metadata", "title=Holiday"};
  ASSERT_TRUE(test::make_clip(clip, recipe));
  // Half this size is the share budget, and the full size is the budget that must write nothing.
  const auto size = fs::file_size(clip);
  run_rows(clip, {
                     {"convert", act::Convert{Format::Mp3}, "clip.mp3", media("mp3")},
                     {"compress", act::Compress{}, "clip Compressed.mp4", media("mp4")},
                     {"remove metadata", act::RemoveMetadata{}, "clip Clean.mp4", media("mp4", "tag.title", "")},
                     {"share", act::CompressForSharing{size / 2}, "clip Share.mp4", media("mp4")},
                     {"share within budget", act::CompressForSharing{size}, nullptr, {}},
                     {"crop", act::Crop{CropRect{0, 0, 81, 61}}, "clip Cropped.mp4", media("mp4", "video.width", "80")},
                 });
}

// An animated gif is an image, but its video target is ffmpeg's to write; its image targets stay
// with the image engine. The source's odd size must become even for H.264.
TEST_F(ConvertDispatchTest, AnimatedGif) {
  const fs::path anim = dir / "anim.gif";
  ASSERT_TRUE(test::make_clip(anim, test::clip(161, 121, 1.0, false)));
  const auto video = [](const fs::path& out) -> std::string {
    auto facts = test::ffprobe_facts(out);
    if (facts["video.codec_name"] != "h264") return "codec " + facts["video.codec_name"];
    // The 161x121 source must come out as 162x122, each odd side rounded up.
    if (facts["video.width"] != "162" || facts["video.height"] != "122") {
      return "size " + facts["video.width"] + "x" + facts["video.height"];
    }
    const std::string frames = facts["video.nb_frames"];
    // nb_frames must be all digits and at least 10, so a missing or non-numeric count fails the
    // check.
    if (frames.empty() || frames.find_first_not_of("0123456789") != std::string::npos || std::stoi(frames) < 10) {
      return "frames " + frames;
    }
    return {};
  };
  run_rows(anim, {
                     {"to mp4", act::Convert{Format::Mp4}, "anim.mp4", video},
                     {"to png", act::Convert{Format::Png}, "anim.png", image_width(kPng, "161")},
                 });
}

TEST_F(ConvertDispatchTest, Audio) {
  const fs::path tone = dir / "tone.wav";
  ASSERT_TRUE(test::make_clip(tone, test::sound(1.0)));
  const auto size = fs::file_size(tone);
  // Compress and share write .m4a, which ffprobe reports under a format name that contains "mp4".
  run_rows(tone, {
                     {"convert", act::Convert{Format::Mp3}, "tone.mp3", media("mp3")},
                     {"compress", act::Compress{}, "tone Compressed.m4a", media("mp4")},
                     {"remove metadata", act::RemoveMetadata{}, "tone Clean.wav", media("wav")},
                     {"share", act::CompressForSharing{size / 4}, "tone Share.m4a", media("mp4")},
                     {"share within budget", act::CompressForSharing{size}, nullptr, {}},
                 });
}

}  // namespace
}  // namespace kov::engines
