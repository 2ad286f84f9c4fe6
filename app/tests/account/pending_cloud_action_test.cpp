/*
 * Tests gate_cloud_drop, which decides what happens to files dropped for a cloud action. When
 * signed in, it returns a queued Job whose action carries the stored language. When signed out, it
 * returns nothing and parks the job in a PendingCloudAction. The parked job is read out once with
 * take or take_and, and after that the holder is empty.
 */
#include "account/pending_cloud_action.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kov/core/actions.hpp"

namespace kov::app {

using namespace kov::core;

namespace {

using Files = std::vector<std::filesystem::path>;

// Each row gives the dropped action, the stored language and the expected queued action. The
// stored language always wins, so a drop carrying "fr" with no stored language queues a Speak with
// no language.
TEST(CloudDropGate, TheStoredLanguageReplacesWhatTheDropCarried) {
  struct Row {
    Action dropped;
    std::optional<std::string> stored;
    Action queued;
  };
  const Row rows[] = {
      {act::Speak{}, "ja", act::Speak{"ja"}},
      {act::Speak{"fr"}, std::nullopt, act::Speak{}},
      {act::Transcribe{}, "en", act::Transcribe{"en"}},
      {act::Transcribe{"de"}, "vi", act::Transcribe{"vi"}},
  };
  for (const auto& r : rows) {
    PendingCloudAction pending;
    const auto job = gate_cloud_drop(pending, Files{"/d/a.pdf"}, r.dropped, r.stored, /*signed_in=*/true);
    ASSERT_TRUE(job.has_value());
    EXPECT_EQ(job->action, r.queued);
    EXPECT_EQ(job->files, Files{"/d/a.pdf"});
    EXPECT_FALSE(pending.take().has_value());  // signed in: nothing parked
  }
}

TEST(CloudDropGate, SignedOutParksTheDropAndANewerDropReplacesIt) {
  PendingCloudAction pending;
  EXPECT_FALSE(gate_cloud_drop(pending, Files{"/d/a.pdf", "/d/b.txt"}, act::Speak{}, "ja", false).has_value());
  // Signed out, this second drop overwrites the first parked job instead of joining it, so only
  // the c.mp3 Transcribe is left.
  EXPECT_FALSE(gate_cloud_drop(pending, Files{"/d/c.mp3"}, act::Transcribe{}, std::nullopt, false).has_value());
  const auto parked = pending.take();
  ASSERT_TRUE(parked.has_value());
  EXPECT_EQ(parked->files, Files{"/d/c.mp3"});
  EXPECT_EQ(parked->action, Action(act::Transcribe{}));
  EXPECT_FALSE(pending.take().has_value());
}

TEST(CloudDropGate, AParkedDropKeepsTheLanguageItWasDroppedWith) {
  PendingCloudAction pending;
  gate_cloud_drop(pending, Files{"/d/a.pdf"}, act::Speak{}, "ja", false);
  // The tray's choice changes afterwards; a signed-in drop meanwhile is queued, not parked.
  const auto direct = gate_cloud_drop(pending, Files{"/d/x.pdf"}, act::Speak{}, "en", true);
  ASSERT_TRUE(direct.has_value());
  std::optional<Job> handed;
  // take_and passes the parked job to the callback, and the next call passes an empty optional, so
  // the job is handed out only once.
  pending.take_and([&](std::optional<Job> job) { handed = std::move(job); });
  ASSERT_TRUE(handed.has_value());
  // The parked job kept "ja" from the moment it was dropped, and the later signed-in "en" drop
  // left it alone.
  EXPECT_EQ(handed->action, Action(act::Speak{"ja"}));
  EXPECT_EQ(handed->files, Files{"/d/a.pdf"});
  pending.take_and([](std::optional<Job> job) { EXPECT_FALSE(job.has_value()); });
}

}  // namespace
}  // namespace kov::app
