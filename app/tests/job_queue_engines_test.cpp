// The queue, the batch runner and the real engines together, on files made for the test.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "jobs/batch_runner.hpp"
#include "jobs/job_queue.hpp"
#include "kov/engines/tool_run.hpp"
#include "shell_fixture.hpp"
#include "start/declared_windows.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Joins gtest with ShellFixture, whose desk, config, env, home(), app() and log_messages() the
// tests use; each test gets a fresh queue whose worker runs real batches.
class QueueWithEngines : public ::testing::Test, public kov::test::ShellFixture {
 protected:
  void SetUp() override {
    // A failure here ends setup, and gtest then skips the test body.
    ASSERT_TRUE(kov::app::create_declared_windows(desk, config).has_value());
    dir_ = home() / "work";
    fs::create_directories(dir_);
    auto& handle = app();
    // The engine set is taken once here and copied into the worker, while the application is
    // captured by reference, so it must outlive the queue.
    queue_.start_worker([&handle, engines = kov::app::program_batch_engines(handle)](kov::app::Job job,
                                                                                     kov::engines::CancelFlag cancel) {
      kov::app::run_batch(handle, engines, std::move(job), std::move(cancel));
    });
  }

  bool wait_idle() {
    // Polls every 5 ms for up to 60 s until pending, which still counts a running batch, reaches
    // zero; false means the deadline passed.
    for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
      if (queue_.pending() == 0) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // Scans the desk's events newest first and parses the payload of the latest toast:update;
  // returns JSON null when none was sent.
  nlohmann::json last_update() const {
    const auto events = desk.events();
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->event == "toast:update") return nlohmann::json::parse(it->payload);
    return nullptr;
  }

  fs::path dir_;
  // Base classes are built before members, so the fixture's env table exists when its lookup is
  // taken here; that lookup reads the table at each call.
  kov::app::JobQueue queue_{env.lookup()};
};

TEST_F(QueueWithEngines, ZipsTheDroppedFilesIntoOneArchiveBesideThem) {
  // Each file holds its own name, so both inputs are non-empty.
  for (const char* name : {"notes.txt", "data.csv"}) std::ofstream(dir_ / name) << name << "\n";
  queue_.submit(kov::app::Job{{dir_ / "notes.txt", dir_ / "data.csv"}, kov::core::act::Zip{}});
  ASSERT_TRUE(wait_idle());

  // Two inputs make one archive, so completed and the log both count 1 of 1, not 2.
  const auto archive = dir_ / "Archive.zip";
  EXPECT_TRUE(fs::is_regular_file(archive));
  const auto last = last_update();
  EXPECT_EQ(last["title"], "Zipping");
  EXPECT_EQ(last["completed"], 1);
  EXPECT_EQ(last["last_output"], archive.string());
  EXPECT_EQ(last["error"], nullptr);
  EXPECT_EQ(log_messages(), std::vector<std::string>{"batch done: Zip 1/1 None"});
}

TEST_F(QueueWithEngines, AMissingInputFailsTheBatchWithItsName) {
  queue_.submit(kov::app::Job{{dir_ / "gone.txt"}, kov::core::act::Zip{}});
  ASSERT_TRUE(wait_idle());
  // The user-facing error carries only the file name, while the log line below carries the full
  // path.
  EXPECT_EQ(last_update()["error"], "Can't read gone.txt");
  const auto log = log_messages();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "job failed: Zip on Some(\"" + (dir_ / "gone.txt").string() + "\"): Can't read gone.txt");
  EXPECT_EQ(log[1], "batch done: Zip 0/1 Some(\"Can't read gone.txt\")");
}

TEST_F(QueueWithEngines, ConvertsImagesWithLibvipsBesideTheirSources) {
  const auto vips = kov::engines::find_tool(app().engine_env(), "vips");
  // Skips rather than fails when find_tool finds no vips through the engine environment.
  if (!vips) GTEST_SKIP() << "vips is not installed";
  // vips black writes an all-black 16 by 12 image, so each input is a real PNG.
  for (const char* name : {"a.png", "b.png"})
    ASSERT_TRUE(kov::engines::require_success(
        kov::engines::run_tool({.program = *vips, .args = {"black", (dir_ / name).string(), "16", "12"}})));
  std::ofstream(dir_ / "b.jpg") << "taken";  // the output name is taken: the next free one is used

  queue_.submit(kov::app::Job{{dir_ / "a.png", dir_ / "b.png"}, kov::core::act::Convert{kov::core::Format::Jpg}});
  ASSERT_TRUE(wait_idle());

  EXPECT_GT(fs::file_size(dir_ / "a.jpg"), 0u);
  const auto last = last_update();
  EXPECT_EQ(last["title"], "Converting to JPG");
  EXPECT_EQ(last["completed"], 2);
  EXPECT_EQ(last["total"], 2);
  EXPECT_EQ(last["error"], nullptr);
  std::size_t jpgs = 0;
  for (const auto& e : fs::directory_iterator(dir_)) jpgs += e.path().extension() == ".jpg";
  // Three JPGs: a.jpg, the planted b.jpg, and b's output under the next free name.
  EXPECT_EQ(jpgs, 3u);
  EXPECT_EQ(log_messages(), std::vector<std::string>{"batch done: JPG 2/2 None"});
}

}  // namespace
