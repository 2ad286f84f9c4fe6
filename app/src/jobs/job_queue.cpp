#include "jobs/job_queue.hpp"

#include <system_error>
#include <thread>

#include "base/fatal.hpp"

namespace kov {

void JobQueue::submit(Job job) {
  if (!has_sender_.load() || job.files.empty()) return;
  // Counted before the hand-off, so the updater never sees 0 while a job is on its way.
  ++pending_;
  if (!sender_->send(std::move(job))) --pending_;
}

void JobQueue::start_worker(BatchFn run_batch) {
  std::call_once(started_, [&] {
    auto [sender, receiver] = make_channel<Job>();
    sender_.emplace(std::move(sender));
    has_sender_.store(true);
    spawn_thread([this, receiver = std::make_shared<ChannelReceiver<Job>>(std::move(receiver)), run = std::move(run_batch)] {
      worker_loop(std::move(*receiver), run);
    });
  });
}

void JobQueue::worker_loop(ChannelReceiver<Job> receiver, const BatchFn& run_batch) {
  while (auto job = receiver.receive()) {
    bool broke_off = false;
    try {
      run_batch(std::move(*job), begin_batch());
    } catch (...) {
      broke_off = true;
    }
    --pending_;
    if (broke_off) {
      // The queue ends here: later sends fail and restore the count themselves; the jobs still
      // waiting will never run, so they stop counting as pending too (the updater waits on it).
      pending_ -= receiver.close();
      return;
    }
  }
}

CancelFlag JobQueue::begin_batch() {
  CancelFlag flag;
  std::lock_guard lock(cancel_mutex_);
  current_cancel_ = flag;
  return flag;
}

void JobQueue::cancel() {
  std::lock_guard lock(cancel_mutex_);
  if (current_cancel_) set_cancelled(*current_cancel_);
}

}  // namespace kov
