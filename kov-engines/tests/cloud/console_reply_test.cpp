/*
 * Checks, table by table, how parse_console_reply turns a ConsoleOutcome into either JSON or an
 * EngineError, how job_failure_error words a failed job, and what compact_json writes. An outcome
 * is either a ConsoleFailure, from the transport or the body stage, or an HttpReply holding a
 * status and a body. Each row pairs an outcome with the std::expected it must give, and one loop
 * compares them all. The rows show the order of the rules: a job_id key comes first, then the
 * sign-in, plan, size and quota statuses, then the rate_limited and no_capacity codes, then a
 * generic "Kov error N" text.
 */
#include "cloud/console_reply.hpp"

#include <gtest/gtest.h>

namespace kov::engines::cloud {
namespace {

using Stage = ConsoleFailure::Stage;

// ConsoleOutcome can be built from an HttpReply, so a status and body become the success side of
// an outcome, the one a server actually answered.
[[nodiscard]] ConsoleOutcome reply(long status, std::string body) { return HttpReply{status, std::move(body)}; }

// Gives piece concatenated n times, or an empty string when n is zero or negative.
std::string repeat(std::string_view piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

TEST(ConsoleReply, SuccessesAndTheFailuresOfTheStatusTable) {
  // 150 characters are more than the 100 that a generic status error keeps, so the expected text
  // is the message cut at 100.
  const std::string long_message = repeat("m", 150);
  // Each "ệ" takes three bytes in UTF-8, so 150 of them are 450 bytes. Cutting at 100 characters
  // keeps 300 bytes, while cutting at 100 bytes would split a character, so this row shows that
  // the limit counts characters.
  const std::string long_vietnamese = repeat("ệ", 150);
  // The want field holds either the parsed JSON or the EngineError. A 200 reply whose body is
  // null, empty, HTML or starts with a byte-order mark counts as unexpected. A job_id key, even a
  // null one, outranks the status. The 429 daily-quota text is matched in detail, not in
  // error.code.
  const struct {
    const char* what;
    ConsoleOutcome outcome;
    std::expected<Json, EngineError> want;
  } cases[] = {
      {"no reply", std::unexpected(ConsoleFailure{Stage::Transport, "Could not connect to server"}),
       std::unexpected(EngineError::failed("Kov unreachable: Could not connect to server"))},
      {"body over the limit",
       std::unexpected(ConsoleFailure{Stage::Body, "the response body is larger than request limit: 67108864"}),
       std::unexpected(EngineError::failed("the response body is larger than request limit: 67108864"))},
      {"200 object", reply(200, R"({"job_id":"j","state":"done"})"), Json{{"job_id", "j"}, {"state", "done"}}},
      {"204 text", reply(204, R"("words")"), Json("words")},
      {"200 number", reply(200, "42"), Json(42)},
      {"200 null", reply(200, "null"), std::unexpected(EngineError::failed("Kov sent an unexpected reply"))},
      {"200 empty", reply(200, ""), std::unexpected(EngineError::failed("Kov sent an unexpected reply"))},
      {"200 HTML", reply(200, "<html><body>Login</body></html>"),
       std::unexpected(EngineError::failed("Kov sent an unexpected reply"))},
      {"200 with a byte-order mark", reply(200, "\xEF\xBB\xBF{}"),
       std::unexpected(EngineError::failed("Kov sent an unexpected reply"))},
      {"500 job with a plain-text error", reply(500, R"({"job_id":"j","error":"engine crashed"})"),
       std::unexpected(EngineError::failed("Kov: engine crashed"))},
      {"500 job_id null, no error", reply(500, R"({"job_id":null})"),
       std::unexpected(EngineError::failed("Kov: job failed"))},
      {"401 job_id wins over the status", reply(401, R"({"job_id":1,"error":{"message":"gone"}})"),
       std::unexpected(EngineError::failed("Kov: gone"))},
      {"401", reply(401, R"({"error":{"code":"rate_limited","message":"x"}})"),
       std::unexpected(EngineError::message("Kov sign-in expired: sign in again from the tray icon"))},
      {"403 with a message", reply(403, R"({"error":{"message":"plan expired"}})"),
       std::unexpected(EngineError::message("This Kov account can't use speech (plan expired)"))},
      {"403 without a message", reply(403, ""),
       std::unexpected(EngineError::message("This Kov account can't use speech ()"))},
      {"413", reply(413, "<html>too big</html>"), std::unexpected(EngineError::message("File is too large for Kov"))},
      {"429 out of minutes (detail)", reply(429, R"({"detail":"Đã hết hạn mức hôm nay"})"),
       std::unexpected(
           EngineError::message("Today's free Kov minutes are used up; they reset at midnight (Vietnam time)"))},
      {"429 the words only in the code", reply(429, R"({"error":{"code":"hạn mức"}})"),
       std::unexpected(EngineError::failed("Kov is busy, try again in a moment"))},
      {"429 otherwise", reply(429, R"({"error":{"code":"no_capacity","message":"slow down"}})"),
       std::unexpected(EngineError::failed("Kov is busy, try again in a moment"))},
      {"502 rate_limited", reply(502, R"({"error":{"code":"rate_limited"}})"),
       std::unexpected(EngineError::failed("Kov is busy, try again in a moment"))},
      {"503", reply(503, R"({"error":{"code":"other"}})"),
       std::unexpected(EngineError::failed("Kov has no free capacity right now"))},
      {"503 rate_limited", reply(503, R"({"error":{"code":"rate_limited"}})"),
       std::unexpected(EngineError::failed("Kov is busy, try again in a moment"))},
      {"500 no_capacity", reply(500, R"({"error":{"code":"no_capacity"}})"),
       std::unexpected(EngineError::failed("Kov has no free capacity right now"))},
      {"codes compare case-sensitively", reply(500, R"({"error":{"code":"Rate_Limited","message":"m"}})"),
       std::unexpected(EngineError::failed("Kov error 500: m"))},
      {"500 long message cut to 100", reply(500, Json{{"error", {{"message", long_message}}}}.dump()),
       std::unexpected(EngineError::failed("Kov error 500: " + long_message.substr(0, 100)))},
      {"cut by characters, not bytes", reply(500, Json{{"error", {{"message", long_vietnamese}}}}.dump()),
       std::unexpected(EngineError::failed("Kov error 500: " + repeat("ệ", 100)))},
      {"500 without a body", reply(500, ""), std::unexpected(EngineError::failed("Kov error 500: "))},
      {"detail when error.message is not text", reply(500, R"({"error":{"message":7},"detail":"d"})"),
       std::unexpected(EngineError::failed("Kov error 500: d"))},
      {"a plain-text error is not a message", reply(500, R"({"error":"plain"})"),
       std::unexpected(EngineError::failed("Kov error 500: "))},
      {"302", reply(302, "{}"), std::unexpected(EngineError::failed("Kov error 302: "))},
      {"100", reply(100, ""), std::unexpected(EngineError::failed("Kov error 100: "))},
  };
  // Two std::expected values are equal only when both hold equal values or both hold equal errors.
  // Streaming c.what names the failing row.
  for (const auto& c : cases) EXPECT_EQ(parse_console_reply(c.outcome), c.want) << c.what;
}

// In job_failure_error a text error.message wins even when it is empty, and a plain-text error is
// used as it is. A message that is not text falls back to "job failed" and not to detail. The
// result is cut at 120 characters, not at the 100 that status errors use.
TEST(ConsoleReply, JobFailureTexts) {
  const struct {
    const char* what;
    Json job;
    std::string want;
  } cases[] = {
      {"message", Json{{"error", {{"message", "no voice"}, {"code", "x"}}}}, "Kov: no voice"},
      {"empty message is still the message", Json{{"error", {{"message", ""}}}, {"detail", "d"}}, "Kov: "},
      {"plain-text error", Json{{"error", "boom"}}, "Kov: boom"},
      {"message not text, no fallback to the object", Json{{"error", {{"message", 3}}}}, "Kov: job failed"},
      {"no error", Json{{"state", "error"}}, "Kov: job failed"},
      {"not an object", Json("x"), "Kov: job failed"},
      {"cut to 120 characters", Json{{"error", repeat("ệ", 130)}}, "Kov: " + repeat("ệ", 120)},
  };
  // Every result is EngineError::failed with "Kov: " in front, and none of them is a message-kind
  // error.
  for (const auto& c : cases) EXPECT_EQ(job_failure_error(c.job), EngineError::failed(c.want)) << c.what;
}

// compact_json writes no whitespace and sorts object keys.
TEST(ConsoleReply, JsonBodiesAreCompactAndSorted) {
  const Json body{{"voice_id", "eve"}, {"text", "Xin chào"}, {"subtitles", false}, {"codec", "mp3"}};
  // The keys were given as voice_id, text, subtitles, codec and come out in byte order: codec,
  // subtitles, text, voice_id. Non-ASCII text stays as raw UTF-8 and is not escaped.
  EXPECT_EQ(compact_json(body), R"({"codec":"mp3","subtitles":false,"text":"Xin chào","voice_id":"eve"})");
  // Text that is not UTF-8 is replaced rather than refused.
  EXPECT_EQ(compact_json(Json("a\xFF")), "\"a\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace kov::engines::cloud
