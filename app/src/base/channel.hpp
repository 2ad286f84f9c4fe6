#pragma once
// The shell's one channel type: an unbounded first-in-first-out queue from any number of senders to
// one receiver. Sending never blocks; a send fails, handing the value back, once the receiver has
// closed or is gone. Receiving ends once the receiver closed or no sender is left, and the queue is
// empty.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace kov::app {

namespace detail {
template <class T>
struct ChannelState {
  // Guards every member below; a leaf lock, never held while a received value is worked on.
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_open = true;

  bool can_return() const { return !queue.empty() || senders == 0 || !receiver_open; }
};
}  // namespace detail

template <class T>
class ChannelSender {
 public:
  explicit ChannelSender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  ChannelSender(const ChannelSender& other) : ChannelSender(other.state_) {}
  ChannelSender(ChannelSender&& other) noexcept = default;  // the moved-from sender no longer counts
  ChannelSender& operator=(const ChannelSender&) = delete;
  ~ChannelSender() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    --state_->senders;
    state_->ready.notify_all();
  }

  // The value comes back when the receiver has closed or is gone.
  [[nodiscard]] std::expected<void, T> send(T value) const {
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_open) return std::unexpected(std::move(value));
      state_->queue.push_back(std::move(value));
    }
    state_->ready.notify_one();
    return {};
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class ChannelReceiver {
 public:
  struct Timeout {};
  struct Closed {};
  using Received = std::variant<T, Timeout, Closed>;

  explicit ChannelReceiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&&) = delete;
  ~ChannelReceiver() {
    if (!state_) return;
    close();
    std::lock_guard lock(state_->mutex);
    state_->queue.clear();  // nobody will receive them now
  }

  // Waits for the next value; none once it is closed or no sender is left, and the queue is empty.
  std::optional<T> receive() {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return state_->can_return(); });
    if (state_->queue.empty()) return std::nullopt;
    return take_locked();
  }

  // Waits at most `timeout` (real time).
  Received receive_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait_for(lock, timeout, [&] { return state_->can_return(); });
    if (!state_->queue.empty()) return take_locked();
    if (state_->senders == 0 || !state_->receiver_open) return Closed{};
    return Timeout{};
  }

  // Ends receiving: later sends fail. What was queued before can still be received; returns how
  // many values are queued.
  std::size_t close() {
    std::size_t queued = 0;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_open = false;
      queued = state_->queue.size();
    }
    state_->ready.notify_all();
    return queued;
  }

 private:
  T take_locked() {
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    return value;
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

}  // namespace kov::app
