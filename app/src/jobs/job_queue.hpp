#pragma once
// The job queue: every request to work on files (a drop, the editor's crop, a released cloud job)
// becomes a Job that runs later, one batch at a time, in the order of submission. It also keeps the
// count of pending jobs that the updater waits on, and the cancel flag of the running batch.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/channel.hpp"
#include "jobs/job.hpp"
#include "kov/engines/engine_types.hpp"
#include "kov/engines/user_places.hpp"

namespace kov::app {

class JobQueue {
 public:
  // Runs one batch to its end on the queue's worker thread, with the batch's own cancel flag.
  using BatchFn = std::function<void(Job job, engines::CancelFlag cancel)>;
  // Reports a batch that broke off with an unexpected exception: its action, its number of files
  // and the exception's text. Called on the worker thread, after the failure was logged.
  using BrokenFn = std::function<void(const core::Action& action, std::size_t files, const std::string& message)>;

  // Its own failures go to the log of `environment`.
  explicit JobQueue(engines::EnvLookup environment) : environment_(std::move(environment)) {}
  JobQueue(const JobQueue&) = delete;
  JobQueue& operator=(const JobQueue&) = delete;

  // Queues the job. Before the worker exists, or with no files, the job is dropped without a trace.
  // Callable from any thread.
  void submit(Job job);

  // Starts the worker thread that runs every job through `run_batch`; only the first call does
  // anything. A thread that cannot be started ends the program. A batch that throws is logged and
  // handed to `on_broken`; the queue goes on with the next job.
  void start_worker(BatchFn run_batch, BrokenFn on_broken = {});

  // Jobs handed to the queue and not yet finished: waiting, or running as the current batch.
  std::uint64_t pending() const { return pending_.load(); }

  // Sets the flag of the running batch (or of the last one, which nobody reads any more).
  void cancel();

  // For the end of the program: no further batch starts, the running one is cancelled, and the
  // caller waits until it has returned (its tools stopped, its temporaries removed) or `grace` has
  // passed since the first call. True when no batch runs any more. Any thread.
  bool stop(std::chrono::milliseconds grace);

 private:
  void worker_loop(ChannelReceiver<Job> receiver, const BatchFn& run_batch, const BrokenFn& on_broken);
  // The new batch's flag; none once the queue is stopping.
  std::optional<engines::CancelFlag> begin_batch();
  void end_batch();

  const engines::EnvLookup environment_;
  std::once_flag started_;
  // Set once by start_worker and never cleared; read without a lock once set, so it is published
  // through the atomic flag below.
  std::optional<ChannelSender<Job>> sender_;
  std::atomic<bool> has_sender_{false};
  std::atomic<std::uint64_t> pending_{0};
  // Guards current_cancel_, running_ and stop_deadline_; taken alone, never while another lock is held.
  std::mutex cancel_mutex_;
  std::condition_variable batch_ended_;  // signalled when running_ turns false
  std::optional<engines::CancelFlag> current_cancel_;
  bool running_ = false;  // a batch is running now
  // Set by the first stop(): no batch starts any more, and no stop() waits beyond it.
  std::optional<std::chrono::steady_clock::time_point> stop_deadline_;
};

}  // namespace kov::app
