/*
 * Tests run_batch, which spreads a job's units over worker threads, calls the injected engines and
 * reports to the "toast" window as "toast:update" events carrying JSON. The Batch fixture creates
 * the declared windows on a fake desk. It replaces convert_file and zip_inputs with fakes that
 * record file names and threads under a mutex, and a test steers each conversion through
 * on_convert. Tests read back the updates and log lines, and advance the fixture's clock to time
 * the hide: 2000 ms after success or cancel, 6000 ms after an error. Convert makes one unit per
 * file, while Zip sends all files as a single unit.
 */
#include "jobs/batch_runner.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "jobs/batch_context.hpp"
#include "shell_fixture.hpp"
#include "start/declared_windows.hpp"

namespace {

using namespace std::chrono_literals;
using kov::app::Job;
using kov::app::UnitResult;
using kov::engines::EngineError;
using kov::engines::FileOutcome;
using Path = std::filesystem::path;

// Waits (real time, bounded) for something another worker thread does.
template <class Pred>
bool wait_until(Pred pred) {
  // Polls every millisecond for up to five seconds, then checks once more so a condition that
  // turns true at the deadline still counts.
  for (auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;) {
    if (pred()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return pred();
}

std::vector<Path> files_named(std::initializer_list<const char*> names) {
  std::vector<Path> out;
  for (const char* n : names) out.push_back(Path("/in") / n);
  return out;
}

class Batch : public ::testing::Test, public kov::test::ShellFixture {
 protected:
  void SetUp() override {
    // The windows must exist before a batch posts to the toast.
    ASSERT_TRUE(kov::app::create_declared_windows(desk, config).has_value());
    engines.convert_file = [this](const Path& f, const kov::core::Action&, const kov::engines::CancelFlag& flag,
                                  const kov::engines::ProgressFn& progress) -> UnitResult {
      {
        std::lock_guard lock(mutex_);
        converted_.push_back(f.filename().string());
        threads_.insert(std::this_thread::get_id());
      }
      // Without on_convert, each file is saved next to itself with a .jpg extension.
      if (on_convert) return on_convert(f, flag, progress);
      return FileOutcome::saved({Path(f).replace_extension(".jpg")});
    };
    engines.zip_inputs = [this](std::span<const Path> files, const kov::engines::CancelFlag&,
                                const kov::engines::ProgressFn&) -> UnitResult {
      std::lock_guard lock(mutex_);
      zipped_.emplace_back(files.begin(), files.end());
      threads_.insert(std::this_thread::get_id());
      return FileOutcome::saved({"/in/Archive.zip"});
    };
  }

  // Tests read threads_, zipped_ and the updates straight after this returns, so they rely on
  // run_batch having finished its workers by then.
  void run(std::vector<Path> files, kov::core::Action action = kov::core::act::Convert{kov::core::Format::Jpg}) {
    kov::app::run_batch(app(), engines, Job{std::move(files), std::move(action)}, cancel);
  }

  std::vector<nlohmann::json> updates() const {
    std::vector<nlohmann::json> out;
    for (const auto& e : desk.events())
      if (e.target == "toast" && e.event == "toast:update") out.push_back(nlohmann::json::parse(e.payload));
    return out;
  }
  // The hide must not come 1 ms early and must come at exactly the delay. This is checked by
  // counting "toast:hide" events around each clock advance.
  bool hidden_after(std::chrono::milliseconds delay) {
    auto hides = [this] {
      std::size_t n = 0;
      for (const auto& e : desk.events()) n += e.event == "toast:hide";
      return n;
    };
    const auto before = hides();
    clock.advance(delay - 1ms);
    if (hides() != before) return false;
    clock.advance(1ms);
    return hides() == before + 1;
  }
  std::vector<std::string> converted() {
    std::lock_guard lock(mutex_);
    return converted_;
  }

  kov::app::BatchEngines engines;
  kov::engines::CancelFlag cancel;
  std::function<UnitResult(const Path&, const kov::engines::CancelFlag&, const kov::engines::ProgressFn&)> on_convert;
  std::mutex mutex_;  // guards the records below; the fake engines run on the batch's workers
  std::vector<std::string> converted_;
  std::vector<std::vector<Path>> zipped_;
  std::set<std::thread::id> threads_;
};

TEST_F(Batch, FiveFilesRunOnTwoWorkersWithOneUpdatePerFinishedFile) {
  // With a single worker the first unit would wait here forever, so the test hangs instead of
  // passing.
  std::latch both_started(2);
  on_convert = [&](const Path& f, const kov::engines::CancelFlag&, const kov::engines::ProgressFn&) -> UnitResult {
    // The first two units meet here, so the batch really has two workers at once.
    if (f.filename() == "0.png" || f.filename() == "1.png") both_started.arrive_and_wait();
    return FileOutcome::saved({Path(f).replace_extension(".jpg")});
  };
  run(files_named({"0.png", "1.png", "2.png", "3.png", "4.png"}));

  EXPECT_EQ(threads_.size(), 2u);
  auto done = converted();
  std::sort(done.begin(), done.end());
  EXPECT_EQ(done, (std::vector<std::string>{"0.png", "1.png", "2.png", "3.png", "4.png"}));

  const auto u = updates();
  ASSERT_EQ(u.size(), 7u);  // the first, one per file, the last
  EXPECT_EQ(u.front()["title"], "Converting to JPG");
  EXPECT_EQ(u.front()["completed"], 0);
  EXPECT_EQ(u.front()["total"], 5);
  EXPECT_EQ(u.front()["running"], true);
  // Completed counts rise 1 to 5 in order, whichever worker finished each file.
  for (std::size_t i = 1; i <= 5; ++i) EXPECT_EQ(u[i]["completed"], i);
  EXPECT_EQ(u.back()["running"], false);
  EXPECT_EQ(u.back()["progress"], 1.0);
  EXPECT_EQ(u.back()["error"], nullptr);
  EXPECT_TRUE(desk.window("toast")->visible);
  EXPECT_EQ(log_messages(), std::vector<std::string>{"batch done: JPG 5/5 None"});
  EXPECT_TRUE(hidden_after(2000ms));
}

TEST_F(Batch, ZipIsOneUnitForAllFilesInDropOrder) {
  run(files_named({"c.txt", "a.txt", "b.txt"}), kov::core::act::Zip{});
  ASSERT_EQ(zipped_.size(), 1u);
  EXPECT_EQ(zipped_[0], files_named({"c.txt", "a.txt", "b.txt"}));
  EXPECT_TRUE(converted().empty());
  // A single unit means only one worker ever calls an engine.
  EXPECT_EQ(threads_.size(), 1u);
  const auto u = updates();
  ASSERT_EQ(u.size(), 3u);
  EXPECT_EQ(u[0]["title"], "Zipping");
  EXPECT_EQ(u[0]["total"], 1);
  EXPECT_EQ(u[1]["completed"], 1);
  EXPECT_EQ(u[2]["last_output"], "/in/Archive.zip");
  EXPECT_EQ(log_messages(), std::vector<std::string>{"batch done: Zip 1/1 None"});
}

TEST_F(Batch, OneFailedFileIsTheErrorAndKeepsTheToastUpLonger) {
  on_convert = [](const Path& f, const kov::engines::CancelFlag&, const kov::engines::ProgressFn&) -> UnitResult {
    // The quotes in this name check that the log line escapes the path inside Some(...).
    if (f.filename() == "b \"x\".png") return std::unexpected(EngineError::failed("disk full"));
    return FileOutcome::saved({Path(f).replace_extension(".jpg")});
  };
  run(files_named({"a.png", "b \"x\".png", "c.png"}));
  const auto last = updates().back();
  EXPECT_EQ(last["error"], "Conversion failed: disk full");
  EXPECT_EQ(last["completed"], 2);
  EXPECT_EQ(last["progress"], 1.0);
  EXPECT_EQ(log_messages(),
            (std::vector<std::string>{R"(job failed: JPG on Some("/in/b \"x\".png"): Conversion failed: disk full)",
                                      R"(batch done: JPG 2/3 Some("Conversion failed: disk full"))"}));
  EXPECT_TRUE(hidden_after(6000ms));
}

TEST_F(Batch, SeveralFailuresAreSummedUpAfterTheFirstRecordedOne) {
  on_convert = [](const Path& f, const kov::engines::CancelFlag&, const kov::engines::ProgressFn&) -> UnitResult {
    return std::unexpected(EngineError::unreadable(f.filename().string()));
  };
  run(files_named({"a.png", "b.png", "c.png"}));
  const auto last = updates().back();
  const std::string error = last["error"];
  // Which failure is recorded first depends on worker timing, so any of the three may lead, with
  // the other two counted as "+2 more".
  EXPECT_TRUE(error == "Can't read a.png (+2 more)" || error == "Can't read b.png (+2 more)" ||
              error == "Can't read c.png (+2 more)")
      << error;
  EXPECT_EQ(last["completed"], 0);
  EXPECT_EQ(last["running"], false);
  EXPECT_EQ(last["progress"], 1.0);
  // Three "job failed" lines plus the closing "batch done" line.
  EXPECT_EQ(log_messages().size(), 4u);
}

// An engine that throws instead of returning an error fails that file with the exception's text;
// the other files are done, the batch ends as usual and says so, and the toast is not left running.
TEST_F(Batch, AnExceptionInAWorkerFailsItsFileAndTheBatchGoesOn) {
  const struct {
    const char* what;
    std::function<void()> raise;
    std::string text;
  } cases[] = {{"std::exception", [] { throw std::runtime_error("bad header"); }, "bad header"},
               {"anything else", [] { throw 42; }, "unknown error"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Events and the log are cleared for each case, so log_messages sees only this run.
    desk.clear_events();
    std::filesystem::remove(home() / ".local/state/kov-convert/kovconvert.log");
    on_convert = [&](const Path& f, const kov::engines::CancelFlag&, const kov::engines::ProgressFn&) -> UnitResult {
      if (f.filename() == "b.png") c.raise();
      return FileOutcome::saved({Path(f).replace_extension(".jpg")});
    };
    run(files_named({"a.png", "b.png", "c.png"}));
    const auto last = updates().back();
    EXPECT_EQ(last["running"], false);
    EXPECT_EQ(last["completed"], 2);
    EXPECT_EQ(last["error"], "Conversion failed: " + c.text);
    EXPECT_EQ(log_messages(),
              (std::vector<std::string>{"job worker: unexpected error: " + c.text,
                                        R"(job failed: JPG on Some("/in/b.png"): Conversion failed: )" + c.text,
                                        R"(batch done: JPG 2/3 Some("Conversion failed: )" + c.text + R"("))"}));
    EXPECT_TRUE(hidden_after(6000ms));
  }
}

TEST_F(Batch, ABrokenBatchShowsItsFailureInTheToast) {
  kov::app::end_broken_batch(app(), kov::core::act::Convert{kov::core::Format::Png}, 3, "out of memory");
  desk.run_posted();
  const auto u = updates();
  ASSERT_EQ(u.size(), 1u);
  EXPECT_EQ(u[0]["title"], "Converting to PNG");
  EXPECT_EQ(u[0]["total"], 3);
  EXPECT_EQ(u[0]["running"], false);
  EXPECT_EQ(u[0]["progress"], 1.0);
  EXPECT_EQ(u[0]["error"], "Conversion failed: out of memory");
  EXPECT_TRUE(desk.window("toast")->visible);
  EXPECT_TRUE(hidden_after(6000ms));
}

TEST_F(Batch, OutcomesSetTheNoteAndTheLastOutput) {
  // b waits for a's result, so the results arrive in file order.
  on_convert = [this](const Path& f, const kov::engines::CancelFlag&, const kov::engines::ProgressFn&) -> UnitResult {
    // With two outputs, last_output takes the first one.
    if (f.filename() == "a.png") return FileOutcome::saved_to_downloads({"/dl/a.jpg", "/dl/a-2.jpg"});
    // b waits for the first update and a's update, so a's result is always reported first.
    EXPECT_TRUE(wait_until([this] { return updates().size() >= 2; }));
    return FileOutcome::saved({"/in/b.jpg"});
  };
  run(files_named({"a.png", "b.png"}));
  const auto u = updates();
  ASSERT_EQ(u.size(), 4u);
  EXPECT_EQ(u[1]["last_output"], "/dl/a.jpg");
  EXPECT_EQ(u[1]["note"], "Saved to Downloads");
  EXPECT_EQ(u[2]["last_output"], "/in/b.jpg");  // replaced, while the note stays
  EXPECT_EQ(u[2]["note"], "Saved to Downloads");

  desk.clear_events();
  on_convert = [](const Path&, const kov::engines::CancelFlag&, const kov::engines::ProgressFn&) -> UnitResult {
    return FileOutcome::already_optimized();
  };
  run(files_named({"big.pdf"}), kov::core::act::Compress{});
  const auto last = updates().back();
  EXPECT_EQ(last["completed"], 1);
  EXPECT_EQ(last["note"], "Already optimized");
  // A unit with no output leaves last_output null but still counts as completed and sets the note.
  EXPECT_EQ(last["last_output"], nullptr);
}

TEST_F(Batch, CancelStopsTakingUnitsAndEndsWithTheCancelledNote) {
  // Unit 1 is cancelled while unit 0 is still at work; unit 0 then finishes anyway.
  on_convert = [](const Path& f, const kov::engines::CancelFlag& flag, const kov::engines::ProgressFn&) -> UnitResult {
    if (f.filename() == "1.png") {
      flag.set();
      return std::unexpected(EngineError::cancelled());
    }
    // Unit 0 waits until unit 1 has set the flag, so the cancel lands while unit 0 is still
    // running. Units 2 to 9 are never taken.
    EXPECT_TRUE(wait_until([&] { return flag.is_set(); }));
    return FileOutcome::saved_to_downloads({"/dl/0.jpg"});
  };
  std::vector<Path> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(Path("/in") / (std::to_string(i) + ".png"));
  run(ten);

  auto done = converted();
  std::sort(done.begin(), done.end());
  EXPECT_EQ(done, (std::vector<std::string>{"0.png", "1.png"}));
  const auto last = updates().back();
  // The cancelled unit is not counted, so only unit 0 completes.
  EXPECT_EQ(last["completed"], 1);
  EXPECT_EQ(last["total"], 10);
  EXPECT_EQ(last["note"], "Cancelled");  // replaces "Saved to Downloads"
  EXPECT_EQ(last["error"], nullptr);
  EXPECT_EQ(last["last_output"], "/dl/0.jpg");
  EXPECT_EQ(log_messages(), std::vector<std::string>{"batch done: JPG 1/10 None"});  // a cancelled unit is no failure
  EXPECT_TRUE(hidden_after(2000ms));
}

TEST_F(Batch, CancelAfterAFailureKeepsTheErrorAndNoCancelledNote) {
  on_convert = [](const Path& f, const kov::engines::CancelFlag& flag, const kov::engines::ProgressFn&) -> UnitResult {
    if (f.filename() == "1.png") {
      flag.set();
      return std::unexpected(EngineError::cancelled());
    }
    EXPECT_TRUE(wait_until([&] { return flag.is_set(); }));
    return std::unexpected(EngineError::not_found("ffmpeg"));
  };
  run(files_named({"0.png", "1.png", "2.png"}));
  const auto last = updates().back();
  // An error wins over the Cancelled note, which is why the note stays null.
  EXPECT_EQ(last["error"], "ffmpeg not found");
  EXPECT_EQ(last["note"], nullptr);
  EXPECT_TRUE(hidden_after(6000ms));
}

TEST_F(Batch, CloudBatchesRefreshTheAccountMenuAfterTheirFinalUpdate) {
  const struct {
    kov::core::Action action;
    bool fails;
    bool refreshes;
  } cases[] = {{kov::core::act::Speak{}, false, true},
               {kov::core::act::Transcribe{std::string("vi")}, true, true},
               {kov::core::act::Convert{kov::core::Format::Png}, false, false}};
  for (const auto& c : cases) {
    // The variant index names each case in the trace.
    SCOPED_TRACE(c.action.index());
    desk.clear_events();
    clear_trace();
    on_convert = [&](const Path& f, const kov::engines::CancelFlag&, const kov::engines::ProgressFn&) -> UnitResult {
      // A failed cloud batch still refreshes the menu.
      if (c.fails) return std::unexpected(EngineError::message("Sign-in expired"));
      return FileOutcome::saved({Path(f).replace_extension(".mp3")});
    };
    run(files_named({"a.pdf"}), c.action);
    if (c.refreshes) {
      // after the first, the file's and the final update
      EXPECT_EQ(recorded(), std::vector<std::string>{"refresh_account_menu after 3 updates"});
    } else {
      // A local conversion never asks for a refresh.
      EXPECT_TRUE(recorded().empty());
    }
  }
}

TEST_F(Batch, EngineProgressReachesTheToastAsTheMeanOfAllUnits) {
  on_convert = [](const Path&, const kov::engines::CancelFlag&,
                  const kov::engines::ProgressFn& progress) -> UnitResult {
    for (double f : {0.2, 0.205, 0.6, 1.0}) progress(f);
    return FileOutcome::saved({"/in/out.jpg"});
  };
  run(files_named({"a.png"}));
  std::vector<double> sent;
  for (const auto& u : updates()) sent.push_back(u["progress"]);
  // 0.0 is the first update. 0.205 is dropped as less than a hundredth past 0.2, and the two
  // trailing 1.0 values are the file's finished update and the final one.
  EXPECT_EQ(sent, (std::vector<double>{0.0, 0.2, 0.6, 1.0, 1.0, 1.0}));
}

TEST_F(Batch, ProgressIsThinnedToStepsOfAHundredth) {
  // A BatchContext built directly lets report_progress be driven without any workers.
  kov::app::BatchContext batch(
      app(), Job{files_named({"0.png", "1.png", "2.png", "3.png"}), kov::core::act::Compress{}}, cancel);
  const struct {
    double fraction;
    std::optional<double> sent;
  } steps[] = {{0.5, 0.125}, {0.52, std::nullopt}, {0.56, 0.14}, {std::nan(""), std::nullopt}, {0.6, std::nullopt}};
  // After the NaN the mean stays NaN until unit 0 reports again, and NaN never passes the test.
  for (const auto& s : steps) {
    SCOPED_TRACE(s.fraction);
    desk.clear_events();
    batch.report_progress(0, s.fraction);
    const auto u = updates();
    if (s.sent) {
      ASSERT_EQ(u.size(), 1u);
      EXPECT_DOUBLE_EQ(u[0]["progress"].get<double>(), *s.sent);
    } else {
      EXPECT_TRUE(u.empty());
    }
  }
}

}  // namespace
