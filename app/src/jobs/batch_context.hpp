#pragma once
// The state of one batch, shared by its worker threads and by the progress callbacks the engines
// call from their own threads: which unit comes next, each unit's last fraction, the toast state
// and the collected error texts.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "jobs/job.hpp"
#include "kov/engines/engine_error.hpp"
#include "kov/engines/engine_types.hpp"
#include "kov/engines/user_places.hpp"
#include "toast/toast_payload.hpp"

namespace kov::app {

class Application;

using UnitResult = std::expected<engines::FileOutcome, engines::EngineError>;

class BatchContext {
 public:
  BatchContext(Application& app, Job job, engines::CancelFlag cancel);
  BatchContext(const BatchContext&) = delete;
  BatchContext& operator=(const BatchContext&) = delete;

  const std::vector<std::filesystem::path>& files() const { return job_.files; }
  const core::Action& action() const { return job_.action; }
  bool is_zip() const { return is_zip_; }
  // Units of work: 1 for a Zip batch (all files together), else one per file.
  std::uint64_t total() const { return total_; }
  const engines::CancelFlag& cancel() const { return cancel_; }
  // The application's environment, where the batch's log lines go.
  const engines::EnvLookup& environment() const;

  // The next unit to work on, in index order; none once all are handed out or the batch is cancelled.
  std::optional<std::size_t> next_unit();

  // The callback the engines get for unit i; callable from any thread while the batch runs.
  engines::ProgressFn progress_fn(std::size_t unit);

  // Stores the unit's fraction and sends an update when the mean has moved by 0.01 or more since
  // the last value sent.
  void report_progress(std::size_t unit, double fraction);

  // Applies a finished unit to the toast state (and logs and collects a failure), then sends it.
  void record_result(std::size_t unit, const UnitResult& result);

  // An unexpected failure outside any unit's result (a worker or the batch itself broke off):
  // recorded as a failure of the batch with its text (the caller has logged it).
  void fail_unexpectedly(const std::string& text);

  // Sends the toast state as it is now.
  void send_current();

  // Once the workers have ended: the final toast state with the error summary or the
  // cancellation note, not running, progress full.
  ToastPayload finish();

 private:
  Application& app_;
  const Job job_;
  const bool is_zip_;
  const std::uint64_t total_;
  const engines::CancelFlag cancel_;

  // Lock order inside a batch: fractions_mutex_, then toast_mutex_, then errors_mutex_; none is
  // taken while a later one is held. next_mutex_ is always taken alone.
  std::mutex next_mutex_;  // guards next_index_
  std::size_t next_index_ = 0;
  std::mutex fractions_mutex_;  // guards fractions_
  std::vector<double> fractions_;
  std::mutex toast_mutex_;  // guards toast_; every update is sent while it is held, so updates leave in order
  ToastPayload toast_;
  std::mutex errors_mutex_;  // guards errors_
  std::vector<std::string> errors_;
};

}  // namespace kov::app
