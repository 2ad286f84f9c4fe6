/*
 * Drives JobQueue with HeldBatches, a batch function that records each batch's first file name and
 * cancel flag, then blocks until the test releases it. With that control, the tests check several
 * behaviours. Jobs run one at a time in submit order, and pending counts a job until its batch
 * returns. Jobs submitted before start_worker, or with no files, are dropped. Cancel and stop
 * reach only the running batch. A batch that throws is reported through start_worker's optional
 * second callback, and the queue goes on.
 */
#include "jobs/job_queue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kov/core/actions.hpp"

namespace {

using namespace std::chrono_literals;

// Every test job is a one-file Compress on /in/<name>; that name is what HeldBatches records.
kov::app::Job job_of(std::string name) {
  return kov::app::Job{{std::filesystem::path("/in") / name}, kov::core::act::Compress{}};
}

// A batch function that records each batch and holds it until the test lets it finish.
class HeldBatches {
 public:
  kov::app::JobQueue::BatchFn fn() {
    return [this](kov::app::Job job, kov::engines::CancelFlag cancel) {
      std::unique_lock lock(mutex_);
      started_.push_back(job.files.front().filename().string());
      flags_.push_back(cancel);
      cv_.notify_all();
      // The start is recorded and announced under the lock before waiting, so wait_started sees
      // it; the batch then blocks until releases reach the number of starts, so the i-th release
      // frees the i-th batch.
      cv_.wait(lock, [&] { return released_ >= started_.size(); });
      // The flag is read after waking, so a release with Ending::Throws makes the batch it frees
      // throw; it is cleared so that later batches return.
      if (throw_next_) {
        throw_next_ = false;
        throw std::runtime_error("unexpected");
      }
    };
  }
  // Waits (real time) until `n` batches have started.
  bool wait_started(std::size_t n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 5s, [&] { return started_.size() >= n; });
  }
  enum class Ending { Returns, Throws };
  // Each release sets throw_next_ afresh, so a Returns release also clears a Throws that no batch
  // has consumed yet.
  void release_one(Ending ending = Ending::Returns) {
    std::lock_guard lock(mutex_);
    ++released_;
    throw_next_ = ending == Ending::Throws;
    cv_.notify_all();
  }
  std::vector<std::string> started() {
    std::lock_guard lock(mutex_);
    return started_;
  }
  kov::engines::CancelFlag flag(std::size_t i) {
    std::lock_guard lock(mutex_);
    return flags_.at(i);
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> started_;
  std::vector<kov::engines::CancelFlag> flags_;
  std::size_t released_ = 0;
  bool throw_next_ = false;
};

// Polls every 1 ms for up to 5 s; the check after the deadline gives a last answer instead of
// plain false.
bool wait_pending(const kov::app::JobQueue& q, std::uint64_t value) {
  for (auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;) {
    if (q.pending() == value) return true;
    std::this_thread::sleep_for(1ms);
  }
  return q.pending() == value;
}

TEST(JobQueue, DropsJobsBeforeTheWorkerExistsAndJobsWithoutFiles) {
  kov::app::JobQueue q{kov::engines::no_variables};
  q.submit(job_of("a.png"));
  // Before start_worker, the job is dropped, not kept for later.
  EXPECT_EQ(q.pending(), 0u);

  HeldBatches held;
  q.start_worker(held.fn());
  // A job with an empty file list is dropped without being counted.
  q.submit(kov::app::Job{{}, kov::core::act::Zip{}});
  EXPECT_EQ(q.pending(), 0u);
  q.submit(job_of("b.png"));
  ASSERT_TRUE(held.wait_started(1));
  EXPECT_EQ(held.started(), std::vector<std::string>{"b.png"});  // the early job never ran
  held.release_one();
  EXPECT_TRUE(wait_pending(q, 0));
}

TEST(JobQueue, RunsJobsOneAtATimeInOrderAndCountsThemUntilTheirBatchReturns) {
  kov::app::JobQueue q{kov::engines::no_variables};
  HeldBatches held;
  q.start_worker(held.fn());
  for (const char* n : {"1.png", "2.png", "3.png"}) q.submit(job_of(n));
  EXPECT_EQ(q.pending(), 3u);
  ASSERT_TRUE(held.wait_started(1));
  // The 20 ms pause leaves room for a second batch to start, if the queue ran batches side by
  // side.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(held.started().size(), 1u);  // the second waits for the first
  // Each release lowers pending by one and frees the next batch; for example, after the first
  // release pending is 2, and started must reach 4 - 2 = 2.
  for (std::uint64_t left : {2u, 1u, 0u}) {
    held.release_one();
    ASSERT_TRUE(wait_pending(q, left));
    if (left) {
      ASSERT_TRUE(held.wait_started(4 - left));
    }
  }
  EXPECT_EQ(held.started(), (std::vector<std::string>{"1.png", "2.png", "3.png"}));
}

TEST(JobQueue, ASecondStartKeepsTheFirstWorker) {
  kov::app::JobQueue q{kov::engines::no_variables};
  HeldBatches first, second;
  q.start_worker(first.fn());
  q.start_worker(second.fn());
  q.submit(job_of("a.png"));
  ASSERT_TRUE(first.wait_started(1));
  first.release_one();
  EXPECT_TRUE(wait_pending(q, 0));
  EXPECT_TRUE(second.started().empty());
}

TEST(JobQueue, CancelReachesOnlyTheRunningBatch) {
  kov::app::JobQueue q{kov::engines::no_variables};
  q.cancel();  // before any batch: nothing to set
  HeldBatches held;
  q.start_worker(held.fn());
  q.submit(job_of("a.png"));
  q.submit(job_of("b.png"));
  ASSERT_TRUE(held.wait_started(1));
  EXPECT_FALSE(held.flag(0).is_set());
  q.cancel();
  // Cancel only sets the flag the running batch was given; the held batch still runs until it is
  // released.
  EXPECT_TRUE(held.flag(0).is_set());
  held.release_one();
  ASSERT_TRUE(held.wait_started(2));
  EXPECT_FALSE(held.flag(1).is_set());  // each batch has a fresh flag
  held.release_one();
  ASSERT_TRUE(wait_pending(q, 0));
  q.cancel();  // after the last batch: sets a flag nobody reads
  EXPECT_TRUE(held.flag(1).is_set());
}

// The queue thread's edge: a batch that throws is reported, and the queue goes on with the next job.
TEST(JobQueue, ABatchThatBreaksOffFailsAloneAndTheQueueGoesOn) {
  kov::app::JobQueue q{kov::engines::no_variables};
  HeldBatches held;
  std::mutex m;
  std::vector<std::string> broken;
  q.start_worker(held.fn(), [&](const kov::core::Action& action, std::size_t files, const std::string& message) {
    std::lock_guard lock(m);
    broken.push_back(kov::core::action_title(action) + " " + std::to_string(files) + " " + message);
  });
  q.submit(job_of("a.png"));
  q.submit(job_of("b.png"));
  ASSERT_TRUE(held.wait_started(1));
  // Both jobs are counted while the first batch is still held.
  EXPECT_EQ(q.pending(), 2u);
  held.release_one(HeldBatches::Ending::Throws);
  ASSERT_TRUE(held.wait_started(2));
  // The batch that threw is no longer counted once the next one has started.
  EXPECT_EQ(q.pending(), 1u);
  held.release_one();
  EXPECT_TRUE(wait_pending(q, 0));
  q.submit(job_of("c.png"));  // still taken
  ASSERT_TRUE(held.wait_started(3));
  held.release_one();
  EXPECT_TRUE(wait_pending(q, 0));
  EXPECT_EQ(held.started(), (std::vector<std::string>{"a.png", "b.png", "c.png"}));
  std::lock_guard lock(m);
  // The break-off callback got the action title, the file count 1 and the exception's message.
  EXPECT_EQ(broken, std::vector<std::string>{"Compress 1 unexpected"});
}

// At the end of the program: the running batch is cancelled and waited for, no further batch starts.
TEST(JobQueue, StopCancelsTheRunningBatchWaitsForItAndStartsNoOther) {
  kov::app::JobQueue idle{kov::engines::no_variables};
  EXPECT_TRUE(idle.stop(0ms)) << "nothing runs before the worker";

  kov::app::JobQueue q{kov::engines::no_variables};
  HeldBatches held;
  q.start_worker(held.fn());
  q.submit(job_of("a.png"));
  q.submit(job_of("b.png"));
  ASSERT_TRUE(held.wait_started(1));
  // The finisher frees a only after 50 ms and checks that stop had set its cancel flag by then, so
  // stop must still be waiting meanwhile.
  std::thread finisher([&] {
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(held.flag(0).is_set());
    held.release_one();
  });
  EXPECT_TRUE(q.stop(5s));
  finisher.join();
  EXPECT_TRUE(wait_pending(q, 0));  // b was dropped, not run
  q.submit(job_of("c.png"));
  std::this_thread::sleep_for(50ms);
  // c, submitted after stop, never starts.
  EXPECT_EQ(held.started(), std::vector<std::string>{"a.png"});
}

// The wait is bounded from the first request on: later requests never extend it.
TEST(JobQueue, StopWaitsOnlyUntilTheFirstGraceEnds) {
  kov::app::JobQueue q{kov::engines::no_variables};
  HeldBatches held;
  q.start_worker(held.fn());
  q.submit(job_of("a.png"));
  ASSERT_TRUE(held.wait_started(1));
  // The 50 ms grace runs out with the batch still held, so stop reports false.
  EXPECT_FALSE(q.stop(50ms)) << "the batch has not returned yet";
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_FALSE(q.stop(5s));
  // A second call asking for 5 s returns within a second, because the first call's deadline has
  // already passed.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
  held.release_one();
  EXPECT_TRUE(wait_pending(q, 0));
}

}  // namespace
