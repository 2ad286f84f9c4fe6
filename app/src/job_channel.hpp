#pragma once
// The job channel: an unbounded first-in-first-out queue of Jobs from any number of senders to one
// receiver. A send fails, handing the job back, once the receiver is gone.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "job.hpp"

namespace kov {

namespace detail {
struct JobChannelState {
  // Guards every member below; a leaf lock, never held while a job runs.
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Job> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

class JobSender {
 public:
  explicit JobSender(std::shared_ptr<detail::JobChannelState> state);
  JobSender(const JobSender& other);
  JobSender(JobSender&& other) noexcept = default;  // the moved-from sender no longer counts
  JobSender& operator=(const JobSender&) = delete;
  ~JobSender();

  // The job comes back when the receiver is gone.
  std::expected<void, Job> send(Job job) const;

 private:
  std::shared_ptr<detail::JobChannelState> state_;
};

class JobReceiver {
 public:
  explicit JobReceiver(std::shared_ptr<detail::JobChannelState> state);
  JobReceiver(JobReceiver&&) = default;
  JobReceiver& operator=(JobReceiver&&) = delete;
  ~JobReceiver();

  // Waits for the next job; none once no sender is left and the queue is empty.
  std::optional<Job> receive();

  // Ends receiving: later sends fail. Returns how many queued jobs were dropped.
  std::size_t close();

 private:
  std::shared_ptr<detail::JobChannelState> state_;
};

std::pair<JobSender, JobReceiver> make_job_channel();

}  // namespace kov
