/*
 * Tests the two-step publishing of outputs. `create_temp_output` asks a `Namer` for a free name
 * and creates a hidden ".NAME.kovpartial" file or folder beside it, and that temporary holds the
 * name against other jobs. The output is written into the temporary, and then `publish_output`
 * moves it to the planned name. If anything has appeared under that name meanwhile, it asks the
 * namer again and never replaces what is there. `probe_writable` decides whether a folder can take
 * outputs, and the read-only case shows outputs planned in Downloads instead.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <set>
#include <thread>

#include "output/output_publishing.hpp"
#include "read_only_mount.hpp"
#include "test_support.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

using test::read_file;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;
using test::names_in;

// The source a.heic exists before every test; `jpg_namer` plans a.jpg beside it, in the same
// folder.
class PublishTest : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path source = tmp / "a.heic";
  void SetUp() override { write_file(source, "source bytes"); }
  Namer jpg_namer() const { return suffixed_output_namer(source, Format::Jpg, std::nullopt, std::nullopt); }
};

TEST_F(PublishTest, TemporaryHoldsTheNameUntilPublished) {
  auto temp = create_temp_output(jpg_namer(), OutputKind::File);
  ASSERT_TRUE(temp.has_value()) << temp.error().display();
  EXPECT_EQ(temp->planned(), tmp / "a.jpg");
  EXPECT_EQ(temp->temporary(), tmp / ".a.jpg.kovpartial");
  // The temporary starts empty.
  EXPECT_EQ(read_file(temp->temporary()), "");
  // While the temporary exists, the planned name already counts as taken.
  EXPECT_TRUE(name_taken(temp->planned()));
  ASSERT_TRUE(temp->target().write_whole("jpeg bytes"));
  const auto published = publish_output(*temp, jpg_namer());
  ASSERT_TRUE(published.has_value()) << published.error().display();
  EXPECT_EQ(*published, tmp / "a.jpg");
  EXPECT_EQ(read_file(*published), "jpeg bytes");
  // Publishing leaves no temporary behind and leaves the source as it was.
  EXPECT_EQ(names_in(tmp.path()), (std::set<std::string>{"a.heic", "a.jpg"}));
  EXPECT_EQ(read_file(source), "source bytes");
}

TEST_F(PublishTest, TheJobThatPlannedFirstGetsTheName) {
  const Namer webp_to_jpg = suffixed_output_namer(tmp / "a.webp", Format::Jpg, std::nullopt, std::nullopt);
  auto first = create_temp_output(jpg_namer(), OutputKind::File);
  auto second = create_temp_output(webp_to_jpg, OutputKind::File);
  ASSERT_TRUE(first && second);
  // The first job's temporary holds a.jpg, so the second job is given "a 2.jpg" at creation.
  EXPECT_EQ(second->planned(), tmp / "a 2.jpg");
  // The second finishes first and still keeps its own planned name.
  EXPECT_EQ(publish_output(*second, webp_to_jpg), tmp / "a 2.jpg");
  EXPECT_EQ(publish_output(*first, jpg_namer()), tmp / "a.jpg");
}

// Something appears under the planned name between creation and publishing. For each kind of
// intruder and each output kind, the output moves on to "report (PNG) 2", and the intruder stays
// as made.
TEST_F(PublishTest, NeverOverwritesWhatAppearedMeanwhile) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"file", [](const fs::path& p) { write_file(p, "theirs"); }},
      {"empty folder", [](const fs::path& p) { fs::create_directory(p); }},
      {"dangling link", [](const fs::path& p) { fs::create_symlink("/nowhere/at/all", p); }},
  };
  for (const auto& c : cases) {
    for (const auto kind : {OutputKind::File, OutputKind::Folder}) {
      TempDir dir;
      const Namer namer = page_folder_namer(dir / "report.pdf", Format::Png, std::nullopt);
      auto temp = create_temp_output(namer, kind);
      ASSERT_TRUE(temp.has_value());
      c.make(temp->planned());
      const auto published = publish_output(*temp, namer);
      ASSERT_TRUE(published.has_value()) << c.what;
      EXPECT_EQ(*published, dir / "report (PNG) 2") << c.what;
      EXPECT_EQ(fs::symlink_status(temp->planned()).type(), fs::symlink_status(dir / "report (PNG)").type());
      if (std::string(c.what) == "file") {
        // Only the file case has bytes to check that nothing overwrote them.
        EXPECT_EQ(read_file(temp->planned()), "theirs");
      }
      EXPECT_FALSE(fs::exists(temp->temporary())) << c.what;
    }
  }
}

TEST_F(PublishTest, FolderOutputIsPublishedWholeWithItsNames) {
  const Namer namer = page_folder_namer(tmp / "report.pdf", Format::Png, std::nullopt);
  auto temp = create_temp_output(namer, OutputKind::Folder);
  ASSERT_TRUE(temp.has_value());
  // A folder output's temporary is a hidden folder named like a file temporary.
  EXPECT_EQ(temp->temporary(), tmp / ".report (PNG).kovpartial");
  for (const auto& name : page_image_names("report", 1, 3, Format::Png)) {
    // Parts are made inside the temporary folder and must be written and closed before publishing.
    auto part = temp->create_part(name);
    ASSERT_TRUE(part && part->write(name) && part->close());
  }
  const auto published = publish_output(*temp, namer);
  ASSERT_TRUE(published.has_value());
  EXPECT_EQ(*published, tmp / "report (PNG)");
  // The folder is moved whole, so the part names made in the temporary are the published names.
  EXPECT_EQ(names_in(*published), (std::set<std::string>{"report 001.png", "report 002.png", "report 003.png"}));
}

TEST_F(PublishTest, FailuresReportTheSystemTextAndTheTemporaryGoesWithIt) {
  // Creation in a folder that does not exist: nothing is left behind.
  const auto missing = create_temp_output(
      suffixed_output_namer(tmp / "gone" / "a.heic", Format::Jpg, std::nullopt, std::nullopt), OutputKind::File);
  ASSERT_FALSE(missing.has_value());
  // The message is the system's own error text.
  EXPECT_EQ(missing.error(), EngineError::failed("No such file or directory"));

  // A namer that only ever offers a name that exists: 50 tries, then a clear error.
  auto temp = create_temp_output(jpg_namer(), OutputKind::File);
  ASSERT_TRUE(temp.has_value());
  write_file(temp->planned(), "theirs");
  const Namer stubborn = [&](const TakenFn&) { return temp->planned(); };
  const auto no_free = publish_output(*temp, stubborn);
  ASSERT_FALSE(no_free.has_value());
  EXPECT_EQ(no_free.error(), EngineError::failed("no free file name for " + temp->planned().string()));
  // After a failed publish the temporary is kept, and the intruder's bytes are untouched.
  EXPECT_TRUE(fs::exists(temp->temporary()));
  EXPECT_EQ(read_file(temp->planned()), "theirs");

  // The temporary vanished: nothing is published.
  fs::remove(temp->temporary());
  const auto vanished = publish_output(*temp, jpg_namer());
  ASSERT_FALSE(vanished.has_value());
  EXPECT_EQ(vanished.error(), EngineError::failed("the temporary output was moved or replaced"));
  // Nothing was published: the folder holds only the source and the intruder.
  EXPECT_EQ(names_in(tmp.path()), (std::set<std::string>{"a.heic", "a.jpg"}));
}

// Eight threads publish into one folder at once. Each one probes, creates its temporary, writes
// its own index and waits a few milliseconds before publishing. The folder must end with a.jpg and
// "a 2.jpg" to "a 8.jpg", each holding the bytes of the worker that got it.
TEST_F(PublishTest, ConcurrentWorkersInOneFolderGetDistinctNames) {
  constexpr int kWorkers = 8;
  std::vector<std::thread> workers;
  // Each worker writes only its own slot, so the vector needs no lock; it is read only after every
  // join.
  std::vector<std::optional<fs::path>> results(kWorkers);
  std::atomic<int> errors{0};
  for (int i = 0; i < kWorkers; ++i) {
    workers.emplace_back([&, i] {
      // Different sources with one stem: every worker wants a.jpg.
      const Namer namer =
          suffixed_output_namer(tmp / ("a." + std::to_string(i)), Format::Jpg, std::nullopt, std::nullopt);
      if (!probe_writable(tmp.path())) ++errors;
      auto temp = create_temp_output(namer, OutputKind::File);
      if (!temp) {
        ++errors;
        return;
      }
      ASSERT_TRUE(temp->target().write_whole(std::to_string(i)));
      // A delay of 0 to 19 ms that differs by worker index, so publishing order is not creation
      // order.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::minstd_rand(static_cast<unsigned>(i))() % 20));
      const auto published = publish_output(*temp, namer);
      if (published) {
        results[i] = *published;
      } else {
        ++errors;
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(errors.load(), 0);
  std::set<std::string> expected{"a.heic", "a.jpg"};
  for (int n = 2; n <= kWorkers; ++n) expected.insert("a " + std::to_string(n) + ".jpg");
  EXPECT_EQ(names_in(tmp.path()), expected);
  for (int i = 0; i < kWorkers; ++i) {
    // Checking each file's bytes proves no worker's output replaced another's.
    ASSERT_TRUE(results[i].has_value());
    EXPECT_EQ(read_file(*results[i]), std::to_string(i));
  }
}

TEST(ProbeWritable, AnswersAndLeavesNothingBehind) {
  TempDir tmp;
  EXPECT_TRUE(probe_writable(tmp.path()));
  // The probe's own test entry is gone afterwards.
  EXPECT_TRUE(fs::is_empty(tmp.path()));
  EXPECT_FALSE(probe_writable(tmp / "missing"));
  write_file(tmp / "file", "x");
  // A path that is a file is not a writable folder.
  EXPECT_FALSE(probe_writable(tmp / "file"));
}

TEST(ProbeWritable, ManyThreadsProbingOneFolderAllSeeItWritable) {
  TempDir tmp;
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  // 8 threads, 300 probes each: 2400 probes in one folder, of which none may be refused or leave
  // an entry behind.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        if (!probe_writable(tmp.path())) ++refused;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(refused.load(), 0);
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(ReadOnlyFolder, ProbeRefusesAndTheOutputGoesToDownloads) {
  TempDir tmp;
  const fs::path photos = tmp / "photos";
  const fs::path downloads = tmp / "Downloads";
  write_file(photos / "a.heic", "source");
  fs::create_directories(downloads);
  // The lambda runs with photos mounted read-only and returns an empty string on success,
  // otherwise the first failure.
  const auto outcome = test::in_read_only_mount(photos, [&]() -> std::string {
    if (probe_writable(photos)) return "probe called a read-only folder writable";
    const auto in_place = create_temp_output(
        suffixed_output_namer(photos / "a.heic", Format::Jpg, std::nullopt, std::nullopt), OutputKind::File);
    if (in_place) return "created a temporary in a read-only folder";
    // The error carries the system's text for a read-only file system.
    if (in_place.error() != EngineError::failed("Read-only file system"))
      return "wrong error: " + in_place.error().display();
    // What the engines do when the probe refuses: the same name, planned in Downloads.
    const Namer namer = suffixed_output_namer(photos / "a.heic", Format::Jpg, std::nullopt, downloads);
    auto temp = create_temp_output(namer, OutputKind::File);
    if (!temp) return "Downloads temporary: " + temp.error().display();
    if (!temp->target().write_whole("jpeg")) return "writing the temporary failed";
    const auto published = publish_output(*temp, namer);
    if (!published || *published != downloads / "a.jpg") return "publishing to Downloads failed";
    return {};
  });
  // An empty outcome means the mount could not be made at all, so the test is skipped rather than
  // failed.
  if (!outcome) GTEST_SKIP() << "private mount namespaces are not available here (needs CAP_SYS_ADMIN)";
  EXPECT_EQ(*outcome, "");
  // Only the Downloads copy exists; the read-only folder still holds just the source.
  EXPECT_EQ(names_in(photos), std::set<std::string>{"a.heic"});
  EXPECT_EQ(names_in(downloads), std::set<std::string>{"a.jpg"});
  EXPECT_EQ(read_file(downloads / "a.jpg"), "jpeg");
}

}  // namespace
}  // namespace kov::engines
