// A conversion in a folder that another local user may write into (a shared project folder without
// the sticky bit): whatever that user does to the names there while the job runs, the job writes
// only into the temporary output it created, and never into a file of the user's that a link
// planted under the temporary's name points to.
#include "kov/engines/convert_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <set>

#include <fmt/format.h>

#include "image_fixtures.hpp"
#include "media_fixtures.hpp"
#include "other_user.hpp"
#include "pdf_fixtures.hpp"
#include "test_support.hpp"
#include "tool_folders.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

namespace fs = std::filesystem;
using test::names_in;
using test::read_file;
using test::TempDir;
using test::write_file;

struct Job {
  const char* writer;
  const char* source;
  Action action;
  const char* partial;  // the job's temporary output
  std::function<void(const fs::path&)> make_source;
  std::function<EngineEnv()> env;
};

EngineEnv machine_tools() { return EngineEnv{test::system_tools(), {}}; }

TEST(SharedFolder, ALinkSwappedInForTheTemporaryNeverGetsWritten) {
  const Job jobs[] = {
      {"ffmpeg", "live.wav", act::Convert{Format::Mp3}, ".live.mp3.kovpartial",
       [](const fs::path& p) { ASSERT_TRUE(test::make_clip(p, test::sound(1.0))); }, machine_tools},
      {"vips", "photo.png", act::Convert{Format::Jpg}, ".photo.jpg.kovpartial",
       [](const fs::path& p) { test::make_image(p.parent_path(), "photo", Format::Png, test::Look::Opaque, 640, 480); },
       machine_tools},
      {"vips, every frame of an animation", "anim.gif", act::Convert{Format::Webp}, ".anim.webp.kovpartial",
       [](const fs::path& p) {
         test::ClipSpec gif = test::clip(64, 48, 0.5, false);
         ASSERT_TRUE(test::make_clip(p, gif));
       },
       machine_tools},
      {"pandoc", "page.html", act::Convert{Format::Txt}, ".page.txt.kovpartial",
       [](const fs::path& p) { write_file(p, "<!doctype html><p>Hello from a page</p>\n"); }, test::repo_tools_env},
      {"our own PDF writer", "scan.pdf", act::Compress{}, ".scan Compressed.pdf.kovpartial",
       [](const fs::path& p) {
         test::PdfFixture pdf;
         pdf.image_page(test::fixture_image(2000, 1000, 3, test::FixtureImage::Encoding::Flate));
         pdf.write(p);
       },
       [] { return EngineEnv{}; }},
  };
  ASSERT_TRUE(test::repo_tool_present("pandoc"));
  for (const Job& job : jobs) {
    SCOPED_TRACE(job.writer);
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);  // the other user may pass through
    const fs::path shared = dir / "shared";
    const fs::path victim = dir / "home" / ".bashrc";
    write_file(victim, "keep me\n");
    fs::create_directories(shared);
    job.make_source(shared / job.source);
    ::chmod(shared.c_str(), 0777);  // writable by everyone, no sticky bit

    test::NameSwapper other_user(shared, ".kovpartial", victim);
    ASSERT_TRUE(other_user.armed());
    const auto result = convert_file(job.env(), shared / job.source, job.action, CancelFlag{}, {});
    ASSERT_TRUE(other_user.swapped()) << "the other user never got to the temporary";

    EXPECT_TRUE(read_file(victim) == "keep me\n") << "the job wrote into the file the link points to";
    // The job's result is where the other user moved it; nothing is published in its name.
    EXPECT_EQ(result, std::unexpected(EngineError::failed("the temporary output was moved or replaced")));
    EXPECT_EQ(names_in(shared), (std::set<std::string>{job.source, "moved-aside", job.partial}));
    EXPECT_TRUE(fs::is_symlink(shared / job.partial)) << "the other user's link is theirs to remove";
  }
}

// The page images of a PDF go into a folder output: a link to a folder of the user's put in its
// place gets none of them.
TEST(SharedFolder, ALinkSwappedInForAFolderOutputGetsNoFiles) {
  ASSERT_TRUE(test::repo_tool_present("libpdfium.so"));
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const fs::path shared = dir / "shared";
  const fs::path victim = dir / "home" / "Documents";
  fs::create_directories(victim);
  fs::create_directories(shared);
  test::PdfFixture pdf;
  pdf.page("one").page("two").page("three");
  pdf.write(shared / "report.pdf");
  ::chmod(shared.c_str(), 0777);

  test::NameSwapper other_user(shared, ".kovpartial", victim);
  ASSERT_TRUE(other_user.armed());
  const auto result =
      convert_file(test::repo_tools_env(), shared / "report.pdf", act::Convert{Format::Jpg}, CancelFlag{}, {});
  ASSERT_TRUE(other_user.swapped()) << "the other user never got to the temporary";

  EXPECT_TRUE(names_in(victim).empty());
  EXPECT_EQ(result, std::unexpected(EngineError::failed("the temporary output was moved or replaced")));
  EXPECT_EQ(names_in(shared), (std::set<std::string>{"report.pdf", "moved-aside", ".report (JPG).kovpartial"}));
}

// Another user who makes the names the program's work folders once had ("kov-{pid}-{n}") before
// it does stops no job, and keeps what they made.
TEST(SharedFolder, FoldersAnotherUserPlantsInTheTemporaryFolderStopNoJob) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const fs::path tmp = dir / "tmp";
  fs::create_directories(tmp);
  ::chmod(tmp.c_str(), 01777);
  const pid_t me = ::getpid();
  ASSERT_TRUE(test::as_other_user([&] {
    for (int n = 0; n < 2000; ++n) {
      if (::mkdir((tmp / fmt::format("kov-{}-{}", me, n)).c_str(), 0700) != 0) return false;
    }
    return true;
  }));
  const auto planted = names_in(tmp);
  // Dated back, so that the job's work folder, made and removed there, shows in its time.
  fs::last_write_time(tmp, fs::file_time_type{});
  const fs::path photo = test::make_image(dir / "photos", "photo", Format::Png, test::Look::Opaque);

  // A BMP is decoded into a work folder first.
  EngineEnv env = machine_tools();
  env.scratch_root = tmp;
  const auto result = convert_file(env, photo, act::Convert{Format::Bmp}, CancelFlag{}, {});
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_EQ(*result, FileOutcome::saved({dir / "photos" / "photo.bmp"}));
  EXPECT_EQ(names_in(tmp), planted);
  EXPECT_NE(fs::last_write_time(tmp), fs::file_time_type{}) << "the job made no work folder there";
}

}  // namespace
}  // namespace kov::engines
