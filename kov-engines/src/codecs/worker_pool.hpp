#pragma once
// A few threads that run the tasks handed to them, oldest first. Each task reports through what
// it captures (a promise, say); the pool only runs it, and a task must not throw.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kov::engines {

class WorkerPool {
 public:
  // Starts up to `threads` threads; as many as the system grants. With none, submit runs each
  // task on the caller's thread.
  explicit WorkerPool(unsigned threads);
  // Runs the tasks still queued, then ends the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(std::move_only_function<void()> task);

 private:
  void work();

  // Guards queue_ and stopping_; held only to take or add a task, never while one runs.
  std::mutex mutex_;
  std::condition_variable wake_;  // a task was added, or the pool is stopping
  std::deque<std::move_only_function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace kov::engines
