#pragma once
// The page commands' task threads: a few long-lived workers that run the editor's data commands, and
// with them their file reads, tool runs, PDF rendering and writes, away from the main thread. Tasks
// beyond the number of workers wait their turn in arrival order.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kov::app {

class TaskPool {
 public:
  static constexpr std::size_t kWorkers = 4;

  explicit TaskPool(std::size_t workers = kWorkers) : size_(workers) {}
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  // Lets the workers finish the tasks they hold and joins them; tasks still queued are dropped.
  ~TaskPool();

  // Any thread. The workers start with the first task; a thread that cannot be started ends the
  // program. A task that throws ends only itself.
  void run(std::function<void()> task);

 private:
  void work();

  const std::size_t size_;
  std::once_flag started_;
  // Guards queue_ and stopping_ only; held just to push or pop a task, never while one runs.
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;  // filled once under started_, joined by the destructor
};

}  // namespace kov::app
