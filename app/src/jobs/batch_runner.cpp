#include "jobs/batch_runner.hpp"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

#include "base/debug_text.hpp"
#include "base/fatal.hpp"
#include "base/log_line.hpp"
#include "jobs/batch_context.hpp"
#include "kov/core/actions.hpp"
#include "start/app_handle.hpp"
#include "toast/toast.hpp"

namespace kov {

void job_worker(BatchContext& batch, const BatchEngines& engines) {
  while (auto unit = batch.next_unit()) {
    const ProgressFn progress = batch.progress_fn(*unit);
    const UnitResult result = batch.is_zip()
                                  ? engines.zip_inputs(batch.files(), batch.cancel(), progress)
                                  : engines.convert_file(batch.files()[*unit], batch.action(), batch.cancel(), progress);
    batch.record_result(*unit, result);
  }
}

void spawn_batch_workers(BatchContext& batch, const BatchEngines& engines) {
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(batch.total(), 2));
  std::vector<std::thread> workers;
  workers.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    try {
      workers.emplace_back([&batch, &engines] { job_worker(batch, engines); });
    } catch (const std::system_error&) {
      fatal_exit("failed to spawn thread");
    }
  }
  for (auto& w : workers) w.join();
}

void run_batch(AppHandle& app, const BatchEngines& engines, Job job, CancelFlag cancel) {
  const Action action = job.action;
  BatchContext batch(app, std::move(job), std::move(cancel));

  show_toast(app);
  batch.send_current();

  spawn_batch_workers(batch, engines);

  const ToastPayload final_state = batch.finish();
  log_line("batch done: " + action_title(action) + " " + std::to_string(final_state.completed) + "/" +
           std::to_string(final_state.total) + " " + debug_option(final_state.error));
  send_toast_update(app, final_state);
  hide_toast_later(app, final_state.error ? 6000 : 2000);

  if (is_cloud_action(action)) app.account().refresh_account_menu(app);
}

void start_job_worker(AppHandle& app) {
  app.jobs().start_worker([&app, engines = program_batch_engines(app)](Job job, CancelFlag cancel) {
    run_batch(app, engines, std::move(job), std::move(cancel));
  });
}

}  // namespace kov
