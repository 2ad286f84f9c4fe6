/*
 * Checks the one-line daily quota text that quota_summary builds from many shapes of reply. Then
 * checks fetch_me against a FakeConsole with its default usage, with a replaced usage reply, and
 * with an expired sign-in.
 */
#include "cloud/console_client.hpp"
#include "kov/engines/cloud_account.hpp"

#include <gtest/gtest.h>

#include "fake_console.hpp"

namespace kov::engines::cloud {
namespace {

// From the cases, "Speak" is tts_chars at 800 characters a minute and "Text" is stt_seconds at 60
// seconds a minute. Used amounts round up and limits round down: 1000 used gives 2, 1799 of limit
// gives 2. Only limits that are numbers produce parts, joined by " · ". unlimited true, or missing
// or empty limits with no unlimited, gives "No daily limit". unlimited false with no limits gives
// a bare "Today: ".
TEST(QuotaSummary, LinesForEveryShapeOfQuota) {
  const struct {
    const char* what;
    std::string reply;
    std::string want;
  } cases[] = {
      {"the example",
       R"({"quota":{"limits":{"tts_chars":12000,"stt_seconds":1800},"used":{"tts_chars":1000,"stt_seconds":90},"unlimited":false}})",
       "Today: Speak 2 of 15 min · Text 2 of 30 min"},
      {"unlimited true whatever the limits", R"({"quota":{"limits":{"tts_chars":800},"unlimited":true}})",
       "No daily limit"},
      {"no unlimited, empty limits", R"({"quota":{"limits":{}}})", "No daily limit"},
      {"no unlimited, no limits", R"({"quota":{}})", "No daily limit"},
      {"no quota at all", R"({"user":"ana"})", "No daily limit"},
      {"not an object", "[]", "No daily limit"},
      {"unlimited not a boolean, limits present", R"({"quota":{"unlimited":"no","limits":{"stt_seconds":60}}})",
       "Today: Text 0 of 1 min"},
      {"only stt_seconds", R"({"quota":{"limits":{"stt_seconds":600},"used":{"stt_seconds":59}}})",
       "Today: Text 1 of 10 min"},
      {"neither key a number", R"({"quota":{"limits":{"tts_chars":"12000","other":5}}})", "Today: "},
      {"unlimited false, no limits", R"({"quota":{"unlimited":false}})", "Today: "},
      {"801 characters are 2 minutes, 1799 of limit are 2",
       R"({"quota":{"limits":{"tts_chars":1799},"used":{"tts_chars":801}}})", "Today: Speak 2 of 2 min"},
      {"used missing or not a number counts as 0",
       R"({"quota":{"limits":{"tts_chars":8000,"stt_seconds":120},"used":{"tts_chars":"lots"}}})",
       "Today: Speak 0 of 10 min · Text 0 of 2 min"},
      {"fractions", R"({"quota":{"limits":{"stt_seconds":90.5},"used":{"stt_seconds":0.5}}})",
       "Today: Text 1 of 1 min"},
      {"negative and huge values saturate",
       R"({"quota":{"limits":{"tts_chars":-1600,"stt_seconds":1e300},"used":{"tts_chars":-801}}})",
       "Today: Speak -1 of -2 min · Text 0 of 9223372036854775807 min"},
  };
  // Each reply is parsed fresh, and the label names the case that fails.
  for (const auto& c : cases) EXPECT_EQ(quota_summary(Json::parse(c.reply)), c.want) << c.what;
}

TEST(FetchMe, AsksTheServiceAndSummarises) {
  test::FakeConsole console;
  const CloudClient client{{"kovk_ana_s3cret", "ana"}, console.base_url(), cloud_http_agent()};
  // The fake console's default usage reply gives the same line as the first case above.
  EXPECT_EQ(fetch_me(client), "Today: Speak 2 of 15 min · Text 2 of 30 min");
  console.set_usage(R"({"quota":{"unlimited":true}})");
  EXPECT_EQ(fetch_me(client), "No daily limit");
  // A 401 from the me endpoint maps to the sign-in-expired message.
  console.script_reply("/v1/kov/me", 401, "");
  EXPECT_EQ(fetch_me(client).error(), EngineError::message("Kov sign-in expired: sign in again from the tray icon"));
  // Each of the three calls made its own GET, so nothing is cached between them.
  EXPECT_EQ(console.count("GET", "/v1/kov/me"), 3);
}

}  // namespace
}  // namespace kov::engines::cloud
