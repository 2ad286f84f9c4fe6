// Every kind of request the engines make, against services that misbehave the way real networks and
// services do: one that takes the request and never answers, one that drips its reply, one whose
// body never ends, a redirect loop, and a cancel while the service is silent. Each request ends
// within its limits (shortened here) with its message.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "cloud/console_client.hpp"
#include "fake_console.hpp"
#include "kov/engines/json_record.hpp"
#include "kov/engines/verified_download.hpp"
#include "test_digest.hpp"
#include "test_http_server.hpp"
#include "test_support.hpp"

namespace kov::engines::cloud {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::FakeConsole;
using test::Misbehaviour;
using test::TestHttpServer;

constexpr HttpLimits kLimits{500ms, 300ms, 1500ms};
// With a cancel, nothing but the cancel may end the request first.
constexpr HttpLimits kCancelLimits{500ms, 60s, 60s};
constexpr auto kSlowDrip = 700ms;  // slower than the stall rule
constexpr auto kFastDrip = 50ms;   // faster than it: only a bound of the whole ends it
constexpr auto kCancelAfter = 300ms;
// What a busy machine may add to a limit before the request has ended.
constexpr auto kSlack = 1500ms;

enum class Mode { Silence, SlowDrip, FastDrip, EndlessBody, RedirectLoop, Cancel };

const char* mode_name(Mode mode) {
  switch (mode) {
    case Mode::Silence: return "silence";
    case Mode::SlowDrip: return "slow drip";
    case Mode::FastDrip: return "fast drip";
    case Mode::EndlessBody: return "endless body";
    case Mode::RedirectLoop: return "redirect loop";
    case Mode::Cancel: return "cancel";
  }
  return "";
}

// The services, and what a request is given.
struct Services {
  explicit Services(HttpLimits time) : limits(time) {}

  FakeConsole console;
  TestHttpServer downloads;
  test::TempDir tmp;
  CancelFlag cancel;
  HttpLimits limits;

  CloudClient client() const {
    CloudClient c{{"kovk_ana_s3cret", "ana"}, console.base_url(), cloud_http_agent()};
    c.limits = limits;
    c.cancel = cancel;
    return c;
  }
};

struct Request {
  const char* name;
  bool bounded;              // a small reply, bounded whole by `total`
  bool on_console;           // else on the download server
  std::string path;          // where it goes
  std::uint64_t body_limit;  // the limit an endless body meets
  std::function<std::expected<void, EngineError>(Services&)> run;
};

[[nodiscard]] std::expected<void, EngineError> ignore_value(auto&& result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return {};
}

std::vector<Request> requests() {
  constexpr std::uint64_t kConsoleReply = 64ull << 20;
  return {
      {"usage", true, true, "/v1/kov/me", kConsoleReply,
       [](Services& s) { return ignore_value(fetch_me(s.client())); }},
      {"job", true, true, "/v1/kov/jobs/job-9", kConsoleReply,
       [](Services& s) { return ignore_value(console_get(s.client(), "/v1/kov/jobs/job-9")); }},
      {"speech request", false, true, "/v1/kov/tts/render", kConsoleReply,
       [](Services& s) {
         return ignore_value(console_post_json(s.client(), "/v1/kov/tts/render?wait=1", Json{{"text", "hi"}}));
       }},
      {"upload", false, true, "/v1/kov/stt", kConsoleReply,
       [](Services& s) {
         test::write_file(s.tmp / "talk.mp3", test::noise(300'000));
         return ignore_value(post_multipart(s.client(), "/v1/kov/stt?wait=1", s.tmp / "talk.mp3", {}));
       }},
      {"artifact", false, true, "/v1/kov/artifacts/a.mp3", 1ull << 30,
       [](Services& s) {
         return download_artifact(s.client(), "/v1/kov/artifacts/a.mp3",
                                  [](std::string_view) -> std::expected<void, EngineError> { return {}; });
       }},
      {"feed or manifest", true, false, "/latest.json", 10ull << 20,
       [](Services& s) {
         const auto any = [](std::string_view) -> std::expected<int, std::string> { return 0; };
         return ignore_value(fetch_json_record(s.downloads.url("/latest.json"), 10ull << 20, any, s.limits, s.cancel));
       }},
      {"setup or tool download", false, false, "/setup", 1ull << 30,
       [](Services& s) {
         return download_verified(s.downloads.url("/setup"), test::sha256_hex("x"), s.tmp / "setup.bin", s.cancel,
                                  HttpLimits{s.limits.connect, s.limits.stall, {}});
       }},
  };
}

// The error a request ends with in a mode; none where the mode would not end it (a fast drip of a
// transfer whose length is the server's: only the user's cancel ends that one) or where its test
// would only write a gigabyte to disk.
std::optional<std::string> expected_error(const Request& r, Mode mode) {
  const std::string silent = r.on_console ? "Conversion failed: the console did not answer"
                                          : "Conversion failed: the download server did not answer";
  switch (mode) {
    case Mode::Silence:
    case Mode::SlowDrip: return silent;
    case Mode::FastDrip: return r.bounded ? std::optional(silent) : std::nullopt;
    case Mode::EndlessBody:
      if (!r.on_console && !r.bounded) return std::nullopt;
      return "Conversion failed: " + body_limit_text(r.body_limit);
    case Mode::RedirectLoop:
      // Over plain http the first hop is already refused: redirects lead to https only.
      if (!r.on_console) return std::nullopt;  // the client's own text, checked below
      return std::string("Conversion failed: ") + (r.name == std::string("artifact") ? "" : "Kov unreachable: ") +
             "redirect to a non-https address refused";
    case Mode::Cancel: return "Cancelled";
  }
  return std::nullopt;
}

// How long a request may take in a mode, from its start.
std::chrono::milliseconds limit_of(const Request& r, Mode mode) {
  switch (mode) {
    case Mode::Silence: return kLimits.stall;
    case Mode::SlowDrip: return kLimits.stall;
    case Mode::FastDrip: return kLimits.total;
    case Mode::EndlessBody: return r.body_limit > (64ull << 20) ? 20'000ms : kLimits.total;
    case Mode::RedirectLoop: return 0ms;
    case Mode::Cancel: return kCancelAfter;
  }
  return 0ms;
}

void arrange(Services& s, const Request& r, Mode mode) {
  const auto how = [&]() -> std::optional<Misbehaviour> {
    switch (mode) {
      case Mode::Silence:
      case Mode::Cancel: return Misbehaviour::Silence;
      case Mode::SlowDrip:
      case Mode::FastDrip: return Misbehaviour::Drip;
      case Mode::EndlessBody: return Misbehaviour::EndlessBody;
      case Mode::RedirectLoop: return std::nullopt;
    }
    return std::nullopt;
  }();
  const auto drip = mode == Mode::FastDrip ? kFastDrip : kSlowDrip;
  if (r.on_console) {
    if (how) {
      s.console.misbehave(r.path, *how, 1, drip);
    } else {
      s.console.script_redirect(r.path, 302, s.console.base_url() + r.path, 100);
    }
    return;
  }
  if (how) {
    s.downloads.route(r.path, test::misbehaving_route(*how, drip));
  } else {
    test::HttpRoute loop = test::body_route("", 302);
    loop.headers = {{"Location", s.downloads.url(r.path)}};
    s.downloads.route(r.path, loop);
  }
}

TEST(RequestLimits, EveryRequestEndsWithinItsLimitWithItsMessage) {
  for (const Mode mode :
       {Mode::Silence, Mode::SlowDrip, Mode::FastDrip, Mode::EndlessBody, Mode::RedirectLoop, Mode::Cancel}) {
    for (const Request& r : requests()) {
      const std::string what = std::string(r.name) + ", " + mode_name(mode);
      const auto want = expected_error(r, mode);
      if (!want && !(mode == Mode::RedirectLoop && !r.on_console)) continue;
      Services s(mode == Mode::Cancel ? kCancelLimits : kLimits);
      arrange(s, r, mode);
      std::thread canceller;
      if (mode == Mode::Cancel) {
        canceller = std::thread([flag = s.cancel] {
          std::this_thread::sleep_for(kCancelAfter);
          flag.set();
        });
      }
      const auto started = Clock::now();
      const auto result = r.run(s);
      const auto took = Clock::now() - started;
      if (canceller.joinable()) canceller.join();

      ASSERT_FALSE(result) << what;
      if (want) {
        EXPECT_EQ(result.error().display(), *want) << what;
      } else {
        // The HTTP client's own words for a redirect it may not follow.
        EXPECT_EQ(result.error().kind, EngineError::Kind::Failed) << what;
        EXPECT_NE(result.error().text.find("http"), std::string::npos) << what << ": " << result.error().text;
      }
      EXPECT_LT(took, limit_of(r, mode) + kSlack) << what;
      if (mode == Mode::FastDrip) {
        EXPECT_GE(took, kLimits.total - 100ms) << what << ": not the stall rule";
      }
      if (mode == Mode::RedirectLoop) {
        EXPECT_EQ(r.on_console ? s.console.requests().size() : std::size_t(s.downloads.hits(r.path)), 1u) << what;
      }
    }
  }
}

bool says_timeout(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text.find("timeout") != std::string::npos || text.find("timed out") != std::string::npos;
}

// A service that never lets the connection be made: the connect time-out ends the request.
TEST(RequestLimits, AConnectionNeverMadeEndsAtTheConnectTimeOut) {
  test::UnansweredPort port;
  CloudClient client{{"kovk_ana_s3cret", "ana"}, port.url(""), cloud_http_agent()};
  client.limits = kLimits;
  const auto started = Clock::now();
  const auto usage = fetch_me(client);
  EXPECT_LT(Clock::now() - started, kLimits.connect + kSlack);
  ASSERT_FALSE(usage);
  EXPECT_TRUE(usage.error().text.starts_with("Kov unreachable: ")) << usage.error().text;
  EXPECT_TRUE(says_timeout(usage.error().text)) << usage.error().text;

  test::TempDir tmp;
  const auto download = download_verified(port.url("/setup"), test::sha256_hex("x"), tmp / "setup.bin", CancelFlag(),
                                          HttpLimits{kLimits.connect, kLimits.stall, {}});
  ASSERT_FALSE(download);
  EXPECT_TRUE(says_timeout(download.error().text)) << download.error().text;
  EXPECT_FALSE(fs::exists(tmp / "setup.part"));
}

// A job's cancel is sent because the user pressed cancel: a silent console holds it up for at most a
// second, whatever the client's own limits, and the batch's flag (already set) does not stop it.
TEST(RequestLimits, TheJobCancelIsBriefAndAlwaysSent) {
  FakeConsole console;
  console.misbehave("/v1/kov/jobs/", Misbehaviour::Silence);
  CloudClient client{{"kovk_ana_s3cret", "ana"}, console.base_url(), cloud_http_agent()};
  CancelFlag cancelled;
  cancelled.set();
  client.cancel = cancelled;
  const auto started = Clock::now();
  cancel_console_job(client, "job-1");
  EXPECT_LT(Clock::now() - started, 1000ms + kSlack);
  EXPECT_EQ(console.count("DELETE", "/v1/kov/jobs/job-1"), 1);
}

}  // namespace
}  // namespace kov::engines::cloud
