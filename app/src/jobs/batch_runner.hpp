#pragma once
// The batch runner: one Job through the engines with at most two worker threads, the toast kept up
// to date as the work moves on, one log line per failed file and one for the whole batch.

#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "jobs/job.hpp"
#include "kov/engines/engine_error.hpp"
#include "kov/engines/engine_types.hpp"

namespace kov::app {

class Application;
class BatchContext;

// The engine calls a batch makes; the program's own go to the engines with the application's EngineEnv.
struct BatchEngines {
  std::function<std::expected<engines::FileOutcome, engines::EngineError>(
      const std::filesystem::path& file, const core::Action& action, const engines::CancelFlag& cancel,
      const engines::ProgressFn& progress)>
      convert_file;
  std::function<std::expected<engines::FileOutcome, engines::EngineError>(std::span<const std::filesystem::path> files,
                                                                          const engines::CancelFlag& cancel,
                                                                          const engines::ProgressFn& progress)>
      zip_inputs;
};

BatchEngines program_batch_engines(Application& app);

// Runs the whole batch and returns when its last worker has ended and the toast has its final state.
void run_batch(Application& app, const BatchEngines& engines, Job job, engines::CancelFlag cancel);

// Starts min(units, 2) workers on the batch and waits for all of them.
void spawn_batch_workers(BatchContext& batch, const BatchEngines& engines);

// One worker: takes units in index order until none is left or the batch is cancelled.
void job_worker(BatchContext& batch, const BatchEngines& engines);

// A batch that broke off with an unexpected exception: the toast shows it failed with `message`.
void end_broken_batch(Application& app, const core::Action& action, std::size_t files, const std::string& message);

// Starts the application's job queue with the program's engines; called once by setup.
void start_job_worker(Application& app);

}  // namespace kov::app
