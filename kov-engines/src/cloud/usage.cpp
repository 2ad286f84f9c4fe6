/*
 * Turns the console's /v1/kov/me reply into the tray's one-line usage text. quota_summary reads
 * quota.limits, quota.used and quota.unlimited and formats one part for each kParts entry whose
 * limit is a number; fetch_me fetches the reply and passes it on.
 */
#include "cloud/console_client.hpp"
#include "kov/engines/cloud_account.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "kov/core/saturate.hpp"
#include "kov/core/try.hpp"

namespace kov::engines::cloud {

using namespace kov::core;

namespace {

struct UsagePart {
  const char* key;
  const char* label;
  double divisor;
};

// The divisors turn each unit into minutes: 800 characters of speech, or 60 seconds of
// transcription.
constexpr UsagePart kParts[] = {{"tts_chars", "Speak", 800.0}, {"stt_seconds", "Text", 60.0}};

}  // namespace

std::string quota_summary(const Json& reply) {
  const Json* quota = json_member(reply, "quota");
  const Json null;
  // A missing quota is read as a null value, so the lookups below run without a separate branch.
  const Json& q = quota != nullptr ? *quota : null;
  const Json* limits = json_member(q, "limits");
  const Json* used = json_member(q, "used");
  const Json* unlimited = json_member(q, "unlimited");

  // A boolean `unlimited` decides alone, and false goes on to the limits even when they are empty.
  // Without it, missing or empty limits mean no limit.
  if (unlimited != nullptr && unlimited->is_boolean()) {
    if (unlimited->get<bool>()) return "No daily limit";
  } else if (limits == nullptr || !limits->is_object() || limits->empty()) {
    return "No daily limit";
  }

  std::vector<std::string> parts;
  for (const UsagePart& part : kParts) {
    const Json* limit = limits != nullptr ? json_member(*limits, part.key) : nullptr;
    if (limit == nullptr || !limit->is_number()) continue;
    const Json* spent = used != nullptr ? json_member(*used, part.key) : nullptr;
    const double spent_amount = spent != nullptr && spent->is_number() ? spent->get<double>() : 0.0;
    // Example: 1601 characters spent give ceil(2.00125) = 3, and a limit of 12000 characters gives
    // 15.
    const auto spent_minutes = saturating_cast<std::int64_t>(std::ceil(spent_amount / part.divisor));
    const auto limit_minutes = saturating_cast<std::int64_t>(std::trunc(limit->get<double>() / part.divisor));
    parts.push_back(fmt::format("{} {} of {} min", part.label, spent_minutes, limit_minutes));
  }
  // When no limit is a number, parts is empty and the line reads "Today: " alone.
  return fmt::format("Today: {}", fmt::join(parts, " · "));
}

[[nodiscard]] std::expected<std::string, EngineError> fetch_me(const CloudClient& client) {
  return quota_summary(KOV_TRY(console_get(client, "/v1/kov/me")));
}

}  // namespace kov::engines::cloud
