#include "job_channel.hpp"

namespace kov {

JobSender::JobSender(std::shared_ptr<detail::JobChannelState> state) : state_(std::move(state)) {
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

JobSender::JobSender(const JobSender& other) : JobSender(other.state_) {}

JobSender::~JobSender() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  --state_->senders;
  state_->ready.notify_all();
}

std::expected<void, Job> JobSender::send(Job job) const {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return std::unexpected(std::move(job));
    state_->queue.push_back(std::move(job));
  }
  state_->ready.notify_one();
  return {};
}

JobReceiver::JobReceiver(std::shared_ptr<detail::JobChannelState> state) : state_(std::move(state)) {}

JobReceiver::~JobReceiver() {
  if (state_) close();
}

std::optional<Job> JobReceiver::receive() {
  std::unique_lock lock(state_->mutex);
  state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0 || !state_->receiver_alive; });
  if (state_->queue.empty()) return std::nullopt;
  Job job = std::move(state_->queue.front());
  state_->queue.pop_front();
  return job;
}

std::size_t JobReceiver::close() {
  std::deque<Job> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    dropped.swap(state_->queue);
  }
  state_->ready.notify_all();
  return dropped.size();
}

std::pair<JobSender, JobReceiver> make_job_channel() {
  auto state = std::make_shared<detail::JobChannelState>();
  return {JobSender(state), JobReceiver(state)};
}

}  // namespace kov
