#include "commands/task_pool.hpp"

#include <system_error>
#include <utility>

#include "base/fatal.hpp"

namespace kov::app {

TaskPool::~TaskPool() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  ready_.notify_all();
  for (auto& w : workers_) w.join();
}

void TaskPool::run(std::function<void()> task) {
  std::call_once(started_, [this] {
    try {
      for (std::size_t i = 0; i < size_; ++i) workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      fatal_exit("failed to spawn thread");
    }
  });
  {
    const std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void TaskPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      task();
    } catch (...) {
      // The task's own answer channel reports it to the page when it is dropped unanswered.
    }
  }
}

}  // namespace kov::app
