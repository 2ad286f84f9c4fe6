// A disk that fills up while a job writes its output: every kind of job (ffmpeg, vips, pandoc with
// typst, and our own PDF, DOCX, zip and text writers) fails in the system's words, and nothing of
// it is published or left behind. The disk is a small tmpfs in a private mount namespace.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "image_test_support.hpp"
#include "kov/core/actions.hpp"
#include "kov/engines/convert_file.hpp"
#include "media_fixtures.hpp"
#include "pdf_fixtures.hpp"
#include "small_file_system.hpp"
#include "test_support.hpp"
#include "tool_folders.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

constexpr std::uint64_t kDiskBytes = 4 << 20;
constexpr const char* kFiller = "filler";

// Words in no order, so that neither the documents nor their zipped DOCX shrink to nothing.
std::string varied_words(std::size_t count) {
  static constexpr const char* kWords[] = {"amber",  "basalt", "cobalt", "dune", "ember",  "fjord",  "granite",
                                           "harbor", "indigo", "jasper", "kelp", "lagoon", "meadow", "nickel"};
  std::mt19937 random(7);
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += kWords[random() % std::size(kWords)];
    text += std::to_string(random() % 1000);
    text += (i % 12 == 11) ? '\n' : ' ';
  }
  return text;
}

// Sources made once per test program, each big enough that its output never fits in the room
// the cases leave.
class FullDiskTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ScopedEnv software("KOV_SOFTWARE_ENCODE", "1");
    src_ = new TempDir;
    ASSERT_TRUE(test::make_clip(*src_ / "clip.mp4", test::clip(320, 240, 3.0)));
    ASSERT_TRUE(test::make_clip(*src_ / "tone.wav", test::sound(10.0)));
    ASSERT_EQ(test::run_command({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "nullsrc=s=512x512", "-vf",
                                 "geq=r='random(1)*255':g='random(2)*255':b='random(3)*255'", "-frames:v", "1",
                                 (*src_ / "noise.png").string()})
                  .status,
              0);
    const std::string words = varied_words(40000);
    test::write_file(*src_ / "notes.txt", words);
    test::write_file(*src_ / "page.html", "<!doctype html><meta charset=\"utf-8\"><p>" + words + "</p>");
    test::PdfFixture pdf;
    pdf.info("Secret title");
    test::FixtureImage noise = test::fixture_image(300, 300, 3, test::FixtureImage::Encoding::Flate);
    noise.noise = true;
    pdf.image_page(noise);
    pdf.image_page(noise);
    pdf.write(*src_ / "scan.pdf");
    test::write_file(*src_ / "text.typ", varied_words(8000));
    ASSERT_EQ(test::run_command({(test::repo_tools_dir() / "typst").string(), "compile", (*src_ / "text.typ").string(),
                                 (*src_ / "text.pdf").string()})
                  .status,
              0);
  }
  static void TearDownTestSuite() {
    delete src_;
    src_ = nullptr;
  }

  ScopedEnv software_{"KOV_SOFTWARE_ENCODE", "1"};
  TempDir dir_;
  static TempDir* src_;
};

TempDir* FullDiskTest::src_ = nullptr;

TEST_F(FullDiskTest, AJobThatRunsOutOfRoomFailsInTheSystemsWordsAndLeavesNothing) {
  ASSERT_TRUE(test::repo_tool_present("pandoc"));
  ASSERT_TRUE(test::repo_tool_present("typst"));
  ASSERT_TRUE(test::repo_tool_present("libpdfium.so"));
  std::vector<fs::path> dirs{test::repo_tools_dir()};
  for (const fs::path& d : test::system_tools().dirs) dirs.push_back(d);
  const EngineEnv env = test::env_with_tool_dirs(dirs, dir_ / "Downloads");
  const std::string expected = "Conversion failed: " + std::generic_category().message(ENOSPC);

  // Where the job's work folders go: the machine's disk, or the full one (the temporary folder
  // there, as a run with TMPDIR there has it).
  enum class Work : std::uint8_t { Elsewhere, OnTheFullDisk };
  struct Case {
    const char* source;
    Action action;
    Work work = Work::Elsewhere;
  };
  const Case cases[] = {
      // ffmpeg: some of these exit 0 after failing to write the trailer.
      {"clip.mp4", act::Convert{Format::Webm}},
      {"clip.mp4", act::Convert{Format::Mp3}},
      {"clip.mp4", act::RemoveMetadata{}},
      {"tone.wav", act::Convert{Format::Mp3}},
      {"tone.wav", act::Convert{Format::Ogg}},
      {"tone.wav", act::Convert{Format::Flac}},
      {"tone.wav", act::Compress{}},
      // vips, and our own PDF of an image.
      {"noise.png", act::Convert{Format::Jpg}},
      {"noise.png", act::Convert{Format::Webp}},
      {"noise.png", act::Convert{Format::Pdf}},
      // pandoc, pandoc with typst (copied from its work folder), our DOCX writer.
      {"page.html", act::Convert{Format::Txt}},
      {"page.html", act::Convert{Format::Docx}},
      {"notes.txt", act::Convert{Format::Pdf}},
      {"notes.txt", act::Convert{Format::Pdf}, Work::OnTheFullDisk},
      {"page.html", act::Convert{Format::Pdf}, Work::OnTheFullDisk},
      {"notes.txt", act::Convert{Format::Docx}},
      // Our PDF, text and zip writers, and the jobs that name their own outputs: page images, parts.
      {"scan.pdf", act::RemoveMetadata{}},
      {"text.pdf", act::Convert{Format::Txt}},
      {"text.pdf", act::Convert{Format::Docx}},
      {"scan.pdf", act::Convert{Format::Png}},
      {"scan.pdf", act::SplitPdf{}},
      {"notes.txt", act::Zip{}},
  };
  // No room at all, and room for the first pieces of the output but not the rest.
  const std::uint64_t rooms[] = {0, 4 << 10};
  const fs::path disk = dir_ / "disk";
  fs::create_directories(disk);
  for (const Case& c : cases) {
    for (const std::uint64_t room : rooms) {
      SCOPED_TRACE(fmt::format("{} {} with {} bytes free{}", c.source, action_title(c.action), room,
                               c.work == Work::OnTheFullDisk ? ", work folders there too" : ""));
      const auto outcome = test::in_small_file_system(disk, kDiskBytes, [&]() -> std::string {
        fs::copy_file(*src_ / c.source, disk / c.source);
        std::set<std::string> kept{c.source, kFiller};
        EngineEnv job_env = env;
        if (c.work == Work::OnTheFullDisk) {
          fs::create_directory(disk / "tmp");
          // Dated back, so that a work folder made and removed there shows in its time.
          fs::last_write_time(disk / "tmp", fs::file_time_type{});
          job_env.scratch_root = disk / "tmp";
          // The tools' own temporary files follow, as in a run started with TMPDIR there (this
          // child's own environment).
          ::setenv("TMPDIR", (disk / "tmp").c_str(), 1);
          kept.insert("tmp");
        }
        if (!test::fill_up(disk, kFiller, room)) return "could not fill the disk";
        const auto r = convert_file(job_env, disk / c.source, c.action, CancelFlag{}, {});
        std::string wrong;
        if (r) {
          wrong = "saved";
        } else if (r.error().display() != expected) {
          wrong = r.error().display();
        }
        const std::set<std::string> left = test::names_in(disk);
        if (left != kept || !test::names_in(disk / "tmp").empty()) {
          wrong += fmt::format(" and left {}", fmt::join(left, ", "));
        }
        if (c.work == Work::OnTheFullDisk && fs::last_write_time(disk / "tmp") == fs::file_time_type{}) {
          wrong += " and made no work folder on the full disk";
        }
        return wrong;
      });
      if (!outcome) GTEST_SKIP() << "private mount namespaces are not available here (needs CAP_SYS_ADMIN)";
      EXPECT_EQ(*outcome, "");
    }
  }
  // Nothing went to Downloads instead.
  EXPECT_FALSE(fs::exists(env.downloads_dir));
}

}  // namespace

}  // namespace kov::engines
