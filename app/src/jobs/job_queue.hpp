#pragma once
// The job queue: every request to work on files (a drop, the editor's crop, a released cloud job)
// becomes a Job that runs later, one batch at a time, in the order of submission. It also keeps the
// count of pending jobs that the updater waits on, and the cancel flag of the running batch.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/channel.hpp"
#include "jobs/job.hpp"
#include "kov/engines/engine_types.hpp"

namespace kov {

class JobQueue {
 public:
  // Runs one batch to its end on the queue's worker thread, with the batch's own cancel flag.
  using BatchFn = std::function<void(Job job, CancelFlag cancel)>;

  JobQueue() = default;
  JobQueue(const JobQueue&) = delete;
  JobQueue& operator=(const JobQueue&) = delete;

  // Queues the job. Before the worker exists, or with no files, the job is dropped without a trace.
  // Callable from any thread.
  void submit(Job job);

  // Starts the worker thread that runs every job through `run_batch`; only the first call does
  // anything. A thread that cannot be started ends the program.
  void start_worker(BatchFn run_batch);

  // Jobs handed to the queue and not yet finished: waiting, or running as the current batch.
  std::uint64_t pending() const { return pending_.load(); }

  // Sets the flag of the running batch (or of the last one, which nobody reads any more).
  void cancel();

 private:
  void worker_loop(ChannelReceiver<Job> receiver, const BatchFn& run_batch);
  CancelFlag begin_batch();

  std::once_flag started_;
  // Set once by start_worker and never cleared; read without a lock once set, so it is published
  // through the atomic flag below.
  std::optional<ChannelSender<Job>> sender_;
  std::atomic<bool> has_sender_{false};
  std::atomic<std::uint64_t> pending_{0};
  // Guards current_cancel_ only; taken alone, never while another lock is held.
  std::mutex cancel_mutex_;
  std::optional<CancelFlag> current_cancel_;
};

}  // namespace kov
