#include "jobs/job_queue.hpp"

#include <system_error>
#include <thread>

#include "base/log_line.hpp"
#include "base/spawn_thread.hpp"

namespace kov::app {

using namespace kov::core;
using namespace kov::engines;

void JobQueue::submit(Job job) {
  if (!has_sender_.load() || job.files.empty()) return;
  // Counted before the hand-off, so the updater never sees 0 while a job is on its way.
  ++pending_;
  if (!sender_->send(std::move(job))) --pending_;
}

void JobQueue::start_worker(BatchFn run_batch, BrokenFn on_broken) {
  std::call_once(started_, [&] {
    auto [sender, receiver] = make_channel<Job>();
    sender_.emplace(std::move(sender));
    has_sender_.store(true);
    spawn_thread([this, receiver = std::make_shared<ChannelReceiver<Job>>(std::move(receiver)),
                  run = std::move(run_batch),
                  broken = std::move(on_broken)] { worker_loop(std::move(*receiver), run, broken); });
  });
}

namespace {

// The text of whatever a batch threw.
std::string exception_text(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

void JobQueue::worker_loop(ChannelReceiver<Job> receiver, const BatchFn& run_batch, const BrokenFn& on_broken) {
  while (auto job = receiver.receive()) {
    if (auto flag = begin_batch()) {
      const Action action = job->action;
      const std::size_t files = job->files.size();
      // The thread's edge: whatever a batch throws fails that batch alone, and the queue goes on.
      try {
        run_batch(std::move(*job), std::move(*flag));
      } catch (...) {
        const std::string message = exception_text(std::current_exception());
        log_line(environment_, "job queue: unexpected error: " + message);
        try {
          if (on_broken) on_broken(action, files, message);
        } catch (...) {  // nothing more can be reported
        }
      }
      --pending_;
      end_batch();  // after the count: whoever waits in stop() sees the queue idle
    } else {
      --pending_;  // dropped: the program is ending
    }
  }
}

std::optional<CancelFlag> JobQueue::begin_batch() {
  CancelFlag flag;
  std::lock_guard lock(cancel_mutex_);
  if (stop_deadline_) return std::nullopt;
  current_cancel_ = flag;
  running_ = true;
  return flag;
}

void JobQueue::end_batch() {
  {
    std::lock_guard lock(cancel_mutex_);
    running_ = false;
  }
  batch_ended_.notify_all();
}

void JobQueue::cancel() {
  std::lock_guard lock(cancel_mutex_);
  if (current_cancel_) current_cancel_->set();
}

bool JobQueue::stop(std::chrono::milliseconds grace) {
  std::unique_lock lock(cancel_mutex_);
  if (!stop_deadline_) stop_deadline_ = std::chrono::steady_clock::now() + grace;
  if (running_ && current_cancel_) current_cancel_->set();
  return batch_ended_.wait_until(lock, *stop_deadline_, [this] { return !running_; });
}

}  // namespace kov::app
