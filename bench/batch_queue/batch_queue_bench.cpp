// What the job queue adds to a batch: 20 PNG photos (1.1 to 1.9 MP, made at start) converted to
// JPG, once submitted as one job to the program's queue and run by its batch runner with the real
// engines (toast and windows on the in-memory desktop, so no display is needed), and once as the
// same vips and vipsheader command lines run directly by two threads, as a batch runs at most two
// workers. Prints both median times and the queue / direct ratio.

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "application/application.hpp"
#include "engine_vs_direct.hpp"
#include "jobs/batch_runner.hpp"
#include "jobs/job_queue.hpp"
#include "kov/desktop/fake_clock.hpp"
#include "kov/desktop/fake_desktop.hpp"
#include "start/declared_windows.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kImages = 20;

// The shell as run_batch sees it, on the in-memory desktop and a virtual clock: the toast's
// show and hide requests are recorded instead of reaching a display.
struct FakeShell {
  kov::desktop::FakeDesktop desk;
  kov::desktop::FakeClock clock;
  kov::ui::AppConfig config = kov::ui::app_config();
  kov::app::DeepLinks links{"kovconvert"};
  kov::app::Application app{
      desk, clock, config, links, kov::app::program_capabilities(kov::engines::process_env), kov::engines::process_env};
};

struct Setup {
  FakeShell shell;
  std::binary_semaphore batch_done{0};  // released by the queue's worker after each batch
  std::vector<fs::path> sources;
  fs::path vips;
  fs::path vipsheader;
  fs::path direct_out;                  // the direct run's JPGs
  std::array<fs::path, 2> direct_work;  // one scratch folder per direct worker
};

Setup* g_setup = nullptr;  // made in main before any benchmark runs

// Each batch logs one line to standard error as well as to the log file; while the queue side
// runs, standard error goes to /dev/null so the table stays readable.
class QuietStderr {
 public:
  QuietStderr() : saved_(::dup(STDERR_FILENO)) {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      ::dup2(null, STDERR_FILENO);
      ::close(null);
    }
  }
  ~QuietStderr() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_;
};

// The application's queue with the batch runner and engines that start_job_worker gives it, and
// a signal when a batch has ended, so the benchmark waits for it without polling.
void start_signalling_job_worker(Setup& s) {
  s.shell.app.jobs().start_worker(
      [&s, engines = kov::app::program_batch_engines(s.shell.app)](kov::app::Job job, kov::engines::CancelFlag cancel) {
        kov::app::run_batch(s.shell.app, engines, std::move(job), std::move(cancel));
        s.batch_done.release();
      });
}

// What went wrong with the batch that just ended, judged by its last toast update and its JPGs
// beside the sources, which are removed for the next run.
std::optional<std::string> check_and_clear_batch(FakeShell& shell, const std::vector<fs::path>& sources) {
  shell.desk.run_posted();  // the toast's window work, as the main loop would run it
  std::optional<std::string> problem = "the batch sent no toast update";
  const auto events = shell.desk.events();
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    if (it->event != "toast:update") continue;
    const auto last = nlohmann::json::parse(it->payload, nullptr, false);
    if (!last.is_object()) break;
    if (last.contains("error") && last["error"].is_string()) {
      problem = last["error"].get<std::string>();
    } else if (last.value("completed", 0) != kImages) {
      problem = "the batch did not convert every image";
    } else {
      problem.reset();
    }
    break;
  }
  shell.desk.clear_events();
  shell.desk.clear_calls();
  for (const auto& source : sources) {
    std::error_code ec;
    if (!fs::remove(fs::path(source).replace_extension(".jpg"), ec) && !problem) problem = "a JPG is missing";
  }
  return problem;
}

void BM_QueueBatch(benchmark::State& state) {
  const QuietStderr quiet;
  for (auto _ : state) {
    g_setup->shell.app.submit_job(kov::app::Job{g_setup->sources, kov::core::act::Convert{kov::core::Format::Jpg}});
    const bool ended = g_setup->batch_done.try_acquire_for(10min);
    state.PauseTiming();
    const auto problem = ended ? check_and_clear_batch(g_setup->shell, g_setup->sources)
                               : std::optional<std::string>("the batch did not end");
    state.ResumeTiming();
    if (problem) {
      state.SkipWithError(problem->c_str());
      break;
    }
  }
}

// The engine's command lines for one image: decode with autorotation, read the band count, save.
bool convert_directly(const Setup& s, const fs::path& source, const fs::path& work) {
  using kov::bench::run_direct;
  const std::string decoded = (work / "decoded.png").string();
  const std::string output = (s.direct_out / source.filename()).replace_extension(".jpg").string();
  return run_direct(s.vips, {"autorot", source.string() + "[fail_on=truncated]", decoded + "[compression=0]"}) &&
         run_direct(s.vipsheader, {"-f", "bands", decoded}) &&
         run_direct(s.vips, {"jpegsave", decoded, output, "--Q", "90", "--optimize-coding"});
}

void BM_DirectTwoAtATime(benchmark::State& state) {
  const Setup& s = *g_setup;
  for (auto _ : state) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> ok{true};
    const auto worker = [&](const fs::path& work) {
      for (std::size_t i; (i = next.fetch_add(1)) < s.sources.size();) {
        if (!convert_directly(s, s.sources[i], work)) ok = false;
      }
    };
    std::thread first(worker, s.direct_work[0]);
    std::thread second(worker, s.direct_work[1]);
    first.join();
    second.join();
    state.PauseTiming();
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(s.direct_out, ignored)) fs::remove(entry.path(), ignored);
    state.ResumeTiming();
    if (!ok) {
      state.SkipWithError("vips failed");
      break;
    }
  }
}

// Crops of different sizes and places from one noisy three-band picture, so the encoders have
// real work and no two files are alike.
bool make_sources(Setup& s, const fs::path& dir) {
  using kov::bench::run_direct;
  const fs::path noise = dir / "noise.v";
  const fs::path bands = dir / "bands.v";
  if (!run_direct(s.vips, {"gaussnoise", noise.string(), "2200", "1600", "--mean", "128", "--sigma", "50"}) ||
      !run_direct(s.vips, {"bandjoin", noise.string() + " " + noise.string() + " " + noise.string(), bands.string()})) {
    return false;
  }
  const fs::path photos = dir / "photos";
  fs::create_directories(photos);
  for (int i = 0; i < kImages; ++i) {
    const int width = 1200 + 20 * i;
    const int height = width * 3 / 4;
    const fs::path png = photos / ("photo-" + std::to_string(i + 1) + ".png");
    if (!run_direct(s.vips, {"crop", bands.string(), png.string(), std::to_string(i * 30), std::to_string(i * 15),
                             std::to_string(width), std::to_string(height)})) {
      return false;
    }
    s.sources.push_back(png);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const kov::bench::ScratchDir scratch_dir("batch");
  if (scratch_dir.path().empty()) return 1;
  const fs::path& dir = scratch_dir.path();
  // The batch's log file and the engines' per-user folders go to the scratch folder.
  ::setenv("HOME", dir.c_str(), 1);
  ::unsetenv("LOCALAPPDATA");

  Setup setup;
  // Both sides run the programs the engines find.
  const auto vips = kov::engines::find_tool(setup.shell.app.engine_env().tools, "vips");
  const auto vipsheader = kov::engines::find_tool(setup.shell.app.engine_env().tools, "vipsheader");
  if (!vips || !vipsheader) {
    std::fprintf(stderr, "vips or vipsheader not found\n");
    return 1;
  }
  setup.vips = *vips;
  setup.vipsheader = *vipsheader;
  if (!make_sources(setup, dir)) {
    std::fprintf(stderr, "cannot make the photos\n");
    return 1;
  }
  setup.direct_out = dir / "direct";
  setup.direct_work = {dir / "work-1", dir / "work-2"};
  for (const auto& d : {setup.direct_out, setup.direct_work[0], setup.direct_work[1]}) fs::create_directories(d);

  if (auto windows = kov::app::create_declared_windows(setup.shell.desk, setup.shell.config); !windows) {
    std::fprintf(stderr, "cannot create the windows: %s\n", windows.error().c_str());
    return 1;
  }
  start_signalling_job_worker(setup);
  g_setup = &setup;
  return kov::bench::run_side_by_side(argc, argv, {"BM_QueueBatch", BM_QueueBatch, "queue"},
                                      {"BM_DirectTwoAtATime", BM_DirectTwoAtATime, "direct vips, two at a time"},
                                      {.iterations = 1, .repetitions = 5, .interleave = true});
}
