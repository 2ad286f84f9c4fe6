#include "jobs/batch_runner.hpp"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

#include "application/application.hpp"
#include "base/debug_text.hpp"
#include "base/fatal.hpp"
#include "base/log_line.hpp"
#include "jobs/batch_context.hpp"
#include "kov/core/actions.hpp"
#include "toast/toast.hpp"

namespace kov::app {

using namespace kov::core;
using namespace kov::engines;

namespace {

// The text of the exception being handled.
std::string current_exception_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// The engines' work on one unit. An exception is no engine error; it fails this unit with its
// text, like any other failure, and the batch goes on.
[[nodiscard]] UnitResult run_unit(BatchContext& batch, const BatchEngines& engines, std::size_t unit) {
  try {
    const ProgressFn progress = batch.progress_fn(unit);
    return batch.is_zip() ? engines.zip_inputs(batch.files(), batch.cancel(), progress)
                          : engines.convert_file(batch.files()[unit], batch.action(), batch.cancel(), progress);
  } catch (...) {
    const std::string text = current_exception_text();
    log_line(batch.environment(), "job worker: unexpected error: " + text);
    return std::unexpected(EngineError::failed(text));
  }
}

}  // namespace

void job_worker(BatchContext& batch, const BatchEngines& engines) {
  while (auto unit = batch.next_unit()) batch.record_result(*unit, run_unit(batch, engines, *unit));
}

void spawn_batch_workers(BatchContext& batch, const BatchEngines& engines) {
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(batch.total(), 2));
  std::vector<std::thread> workers;
  workers.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    try {
      workers.emplace_back([&batch, &engines] {
        // The thread's edge: a failure outside the engines' calls ends this worker and fails the
        // batch with its text; the other worker and the queue go on.
        try {
          job_worker(batch, engines);
        } catch (...) {
          const std::string text = current_exception_text();
          log_line(batch.environment(), "job worker: unexpected error: " + text);
          batch.fail_unexpectedly(text);
        }
      });
    } catch (const std::system_error&) {
      fatal_exit("failed to spawn thread");
    }
  }
  for (auto& w : workers) w.join();
}

void run_batch(Application& app, const BatchEngines& engines, Job job, CancelFlag cancel) {
  const Action action = job.action;
  BatchContext batch(app, std::move(job), std::move(cancel));

  try {
    show_toast(app);
    batch.send_current();
    spawn_batch_workers(batch, engines);
  } catch (...) {
    const std::string text = current_exception_text();
    log_line(app.environment, "job queue: unexpected error: " + text);
    batch.fail_unexpectedly(text);
  }

  const ToastPayload final_state = batch.finish();
  log_line(app.environment, "batch done: " + action_title(action) + " " + std::to_string(final_state.completed) + "/" +
                                std::to_string(final_state.total) + " " + debug_option(final_state.error));
  send_toast_update(app, final_state);
  hide_toast_later(app, final_state.error ? 6000 : 2000);

  if (is_cloud_action(action)) app.account().refresh_account_menu(app);
}

void end_broken_batch(Application& app, const Action& action, std::size_t files, const std::string& message) {
  ToastPayload p;
  p.title = action_progress_label(action);
  p.total = is_action<act::Zip>(action) ? 1 : files;
  p.progress = 1.0;
  p.running = false;
  p.error = EngineError::failed(message).display();
  emit_toast_update(app, std::move(p));
}

void start_job_worker(Application& app) {
  app.jobs().start_worker(
      [&app, engines = program_batch_engines(app)](Job job, CancelFlag cancel) {
        run_batch(app, engines, std::move(job), std::move(cancel));
      },
      [&app](const Action& action, std::size_t files, const std::string& message) {
        end_broken_batch(app, action, files, message);
      });
}

}  // namespace kov::app
