/*
 * Drives poll_cloud_job against a FakeConsole. The fixture starts a text-to-speech job with a
 * POST, and the tests then poll it with an injected sleep and progress callback, so waits and
 * progress values can be checked without real time. Only the last test uses the default sleep.
 * When the CancelFlag is set during a wait, the poll sends exactly one DELETE for the job and ends
 * cancelled. Other tests feed hand-made first replies to check final states, missing or non-text
 * ids, ids that are percent-encoded, and jobs that fail after some polls.
 */
#include "cloud/job_poll.hpp"

#include <gtest/gtest.h>

#include "fake_console.hpp"

namespace kov::engines::cloud {
namespace {

using namespace std::chrono_literals;
using test::FakeConsole;

// Records every wait and every progress value; may act during a chosen wait.
struct PollRecorder {
  // Every duration poll_cloud_job asked to wait, in order.
  std::vector<std::chrono::milliseconds> sleeps;
  // Every fraction passed to the progress callback, in order.
  std::vector<double> progress;
  // Called after each recorded wait with the number of waits so far, counting from 1, so a test
  // can act on the nth wait.
  std::function<void(std::size_t)> during_sleep;

  // The closure captures this, so the recorder must outlive every poll that uses it. The fixture
  // member does.
  PollSleep sleeper() {
    return [this](std::chrono::milliseconds d) {
      sleeps.push_back(d);
      if (during_sleep) during_sleep(sleeps.size());
    };
  }
  // Also captures this; appends each reported fraction.
  ProgressFn reporter() {
    return [this](double f) { progress.push_back(f); };
  }
};

// Each TEST_F gets a fresh fake console, recorder and unset CancelFlag, so request counts start at
// zero.
class JobPoll : public ::testing::Test {
 protected:
  // A new CloudClient aimed at the fake on each call, with the same key and user each time.
  CloudClient client() const { return CloudClient{{"kovk_ana_s3cret", "ana"}, console.base_url(), cloud_http_agent()}; }
  // Starts a text-to-speech job on the fake and gives the reply that started it.
  Json start() const {
    // The wait=1 query is part of the path the fake is asked for. The job id the fake hands out,
    // job-1, is what the DELETE tests expect.
    auto started = console_post_json(client(), "/v1/kov/tts/render?wait=1", Json{{"text", "hello"}});
    // On failure the EXPECT records it, and value_or then hands the poll a null Json instead of
    // throwing.
    EXPECT_TRUE(started) << started.error().display();
    return started.value_or(Json());
  }
  FakeConsole console;
  PollRecorder rec;
  CancelFlag cancel;
};

// A first reply that is already done is returned unchanged, with one progress report of 0.9, no
// wait and no GET.
TEST_F(JobPoll, DoneInTheFirstReplyNeedsNoRequest) {
  const Json first = start();
  const auto job = poll_cloud_job(client(), first, cancel, rec.reporter(), rec.sleeper());
  ASSERT_TRUE(job) << job.error().display();
  EXPECT_EQ(*job, first);
  EXPECT_EQ(rec.progress, std::vector<double>{0.9});
  EXPECT_TRUE(rec.sleeps.empty());
  EXPECT_EQ(console.count("GET", "/v1/kov/jobs/"), 0);
}

// Each poll comes after a 1500 ms wait. Progress starts from 0.2 and rises by 0.03 per poll,
// capped at 0.85. Poll i reports 0.2 + 0.03 × (i + 1), so i = 0 gives 0.23 and i = 21 gives 0.86,
// which is capped to 0.85.
TEST_F(JobPoll, ProgressRisesBy3PercentToAtMost85) {
  console.set_polls_before_done(25);
  const auto job = poll_cloud_job(client(), start(), cancel, rec.reporter(), rec.sleeper());
  ASSERT_TRUE(job) << job.error().display();
  EXPECT_EQ((*job)["state"], "done");
  EXPECT_EQ(console.count("GET", "/v1/kov/jobs/"), 25);
  ASSERT_EQ(rec.sleeps.size(), 25u);
  for (auto s : rec.sleeps) EXPECT_EQ(s, 1500ms);
  // 25 poll reports plus the final 0.9 once the job is done.
  ASSERT_EQ(rec.progress.size(), 26u);
  double want = 0.2;
  for (std::size_t i = 0; i < 25; ++i) {
    want = std::min(want + 0.03, 0.85);
    EXPECT_NEAR(rec.progress[i], want, 1e-9) << i;
  }
  EXPECT_NEAR(rec.progress[0], 0.23, 1e-9);
  EXPECT_NEAR(rec.progress[21], 0.85, 1e-9);
  EXPECT_NEAR(rec.progress[24], 0.85, 1e-9);
  EXPECT_EQ(rec.progress.back(), 0.9);
}

// The cancel set in the first wait is seen before any GET. The DELETE carries only the bearer key:
// no user header and no user-agent. No progress is reported, because progress comes only after a
// poll or a finished job.
TEST_F(JobPoll, CancelDuringTheFirstSleepSendsOneDeleteAndNoGet) {
  console.set_polls_before_done(3);
  rec.during_sleep = [this](std::size_t) { cancel.set(); };
  const auto job = poll_cloud_job(client(), start(), cancel, rec.reporter(), rec.sleeper());
  EXPECT_EQ(job.error(), EngineError::cancelled());
  EXPECT_EQ(console.count("GET", "/v1/kov/jobs/"), 0);
  ASSERT_EQ(console.count("DELETE", "/v1/kov/jobs/job-1"), 1);
  const auto del = console.requests().back();
  EXPECT_EQ(del.headers.at("authorization"), "Bearer kovk_ana_s3cret");
  EXPECT_FALSE(del.has_header("x-kov-user"));
  EXPECT_FALSE(del.has_header("user-agent"));
  EXPECT_TRUE(rec.progress.empty());
}

// Waits 1 and 2 are each followed by a GET. The cancel set in wait 3 stops the third GET and sends
// the one DELETE.
TEST_F(JobPoll, CancelLaterStillEndsAfterOneDelete) {
  console.set_polls_before_done(10);
  rec.during_sleep = [this](std::size_t n) {
    if (n == 3) cancel.set();
  };
  const auto job = poll_cloud_job(client(), start(), cancel, rec.reporter(), rec.sleeper());
  EXPECT_EQ(job.error(), EngineError::cancelled());
  EXPECT_EQ(console.count("GET", "/v1/kov/jobs/"), 2);
  EXPECT_EQ(console.count("DELETE", "/v1/kov/jobs/"), 1);
}

// Each reply is given as the first reply, with no job started. A null progress callback is
// accepted, and the sleep does nothing.
TEST_F(JobPoll, FinalStatesMissingIdsAndFailedGets) {
  const struct {
    const char* what;
    Json reply;
    std::expected<Json, EngineError> want;
  } cases[] = {
      {"failed job", Json{{"job_id", "j"}, {"state", "error"}, {"error", {{"message", "bad audio"}}}},
       std::unexpected(EngineError::failed("Kov: bad audio"))},
      {"cancelled on the service", Json{{"state", "cancelled"}},
       std::unexpected(EngineError::failed("Kov: job failed"))},
      {"running without job_id", Json{{"state", "running"}},
       std::unexpected(EngineError::failed("Kov returned no job"))},
      {"no state, id not text", Json{{"job_id", 5}}, std::unexpected(EngineError::failed("Kov returned no job"))},
      {"not an object", Json("queued"), std::unexpected(EngineError::failed("Kov returned no job"))},
      {"state not text counts as running", Json{{"state", 1}, {"job_id", "nope"}},
       std::unexpected(EngineError::failed("Kov error 404: no such job"))},
  };
  // The last row polls the id nope, which the fake answers with a 404 that becomes the generic
  // status error.
  for (const auto& c : cases) {
    EXPECT_EQ(poll_cloud_job(client(), c.reply, cancel, nullptr, [](auto) {}), c.want) << c.what;
  }
  // Final states and failed GETs end without cancelling anything on the service.
  EXPECT_EQ(console.count("DELETE", "/"), 0);
}

// The id "../me" is sent percent-encoded, so it stays a single path segment under /v1/kov/jobs/
// and never resolves to /v1/kov/me.
TEST_F(JobPoll, AnIdFromTheServiceCannotReachAnotherEndpoint) {
  const auto job =
      poll_cloud_job(client(), Json{{"job_id", "../me"}, {"state", "running"}}, cancel, nullptr, [](auto) {});
  EXPECT_EQ(job.error(), EngineError::failed("Kov error 404: no such job"));
  EXPECT_EQ(console.count("GET", "/v1/kov/me"), 0);
  EXPECT_EQ(console.requests().back().target, "/v1/kov/jobs/..%2Fme");
}

// The fake answers the second poll with a failed job, and the error comes from that job's message.
TEST_F(JobPoll, AJobThatFailsOnTheServiceAfterPolls) {
  console.set_polls_before_done(2);
  console.fail_jobs("voice unavailable");
  const auto job = poll_cloud_job(client(), start(), cancel, nullptr, [](auto) {});
  EXPECT_EQ(job.error(), EngineError::failed("Kov: voice unavailable"));
  EXPECT_EQ(console.count("GET", "/v1/kov/jobs/"), 2);
}

// With no sleep given, the default really waits, and a job that is done after one poll costs at
// least one 1.5 s wait.
TEST_F(JobPoll, TheRealWaitIsOneAndAHalfSeconds) {
  console.set_polls_before_done(1);
  const auto t0 = std::chrono::steady_clock::now();
  const auto job = poll_cloud_job(client(), start(), cancel, nullptr);
  ASSERT_TRUE(job) << job.error().display();
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 1500ms);
}

}  // namespace
}  // namespace kov::engines::cloud
