/*
 * Turns the update feed's JSON text into a Latest record. parse_update_feed parses the text and
 * passes every parse event to a FeedShape, which counts the top-level keys and the members of an
 * "appimage" object. read_latest then uses those counts to report missing or duplicate fields
 * before it reads the values from the document. fetch_update_feed fetches the feed body under
 * kFeedBodyLimit and passes the text to parse_update_feed.
 */
#include "updater/update_feed.hpp"

#include <fmt/format.h>

#include <map>
#include <vector>

#include "kov/core/lossy_text.hpp"
#include "kov/core/try.hpp"
#include "kov/engines/download_server.hpp"
#include "kov/engines/json_record.hpp"

namespace kov::app {

using namespace kov::engines;

namespace {

using nlohmann::json;

// "appimage" given as {"url": ..., "sha256": ...} (other members ignored) or ["url", "sha256"].
[[nodiscard]] std::expected<Download, std::string> read_download(const json& v,
                                                                 const std::map<std::string, int>& member_counts) {
  // The array form must be exactly two strings, the URL first and the digest second: ["u", "h"]
  // gives Download{"u", "h"}, while ["u"] or ["u", 1] is an error.
  if (v.is_array()) {
    if (v.size() != 2 || !v[0].is_string() || !v[1].is_string()) {
      return std::unexpected(fmt::format("invalid value for `appimage`: expected an array of 2 strings"));
    }
    return Download{v[0].get<std::string>(), v[1].get<std::string>()};
  }
  if (!v.is_object()) {
    return std::unexpected(
        fmt::format("invalid type {} for `appimage`, expected an object or an array", v.type_name()));
  }
  Download d;
  // The counts come from the parse events, so a member that is missing or repeated is caught
  // before v.at reads it. Since "url" is checked first, its error is the one reported when both
  // members are bad.
  for (const char* field : {"url", "sha256"}) {
    const auto count = member_counts.contains(field) ? member_counts.at(field) : 0;
    if (count == 0) return std::unexpected(fmt::format("missing field `{}` in `appimage`", field));
    if (count > 1) return std::unexpected(fmt::format("duplicate field `{}` in `appimage`", field));
    const json& member = v.at(field);
    if (!member.is_string()) {
      return std::unexpected(
          fmt::format("invalid type {} for field `{}` in `appimage`, expected a string", member.type_name(), field));
    }
    (std::string_view(field) == "url" ? d.url : d.sha256) = member.get<std::string>();
  }
  return d;
}

// Follows the parse event by event, because the document alone keeps only the last of repeated keys:
// counts the top-level keys and the members of an "appimage" object.
class FeedShape {
 public:
  bool on_event(json::parse_event_t event, const json& parsed) {
    using E = json::parse_event_t;
    // depth_ counts the open objects and arrays. Keys at depth 1 belong to the top-level record;
    // keys at depth 2 are counted only while the last top-level key seen is "appimage", so deeper
    // nesting is ignored.
    switch (event) {
      case E::object_start:
      case E::array_start: ++depth_; return true;
      case E::object_end:
      case E::array_end: --depth_; return true;
      case E::key:
        if (depth_ == 1) {
          key_ = parsed.get<std::string>();
          ++top_counts_[key_];
        } else if (depth_ == 2 && key_ == "appimage") {
          ++appimage_counts_[parsed.get<std::string>()];
        }
        return true;
      // Every event returns true, so the parser keeps the whole document and read_latest can still
      // read every value.
      case E::value: return true;
    }
    return true;
  }

  // A key that never appeared counts as 0.
  int count(const std::string& key) const { return top_counts_.contains(key) ? top_counts_.at(key) : 0; }
  const std::map<std::string, int>& appimage_counts() const { return appimage_counts_; }

 private:
  int depth_ = 0;
  std::string key_;
  std::map<std::string, int> top_counts_;
  std::map<std::string, int> appimage_counts_;
};

[[nodiscard]] std::expected<Latest, std::string> read_latest(const json& doc, const FeedShape& shape) {
  if (!doc.is_object()) {
    return std::unexpected(fmt::format("invalid type {}, expected the update record", doc.type_name()));
  }
  Latest latest;
  // The count is checked before doc.at, because the document holds a repeated "version" only once.
  if (shape.count("version") == 0) return std::unexpected(std::string("missing field `version`"));
  if (shape.count("version") > 1) return std::unexpected(std::string("duplicate field `version`"));
  const json& version = doc.at("version");
  if (!version.is_string()) {
    return std::unexpected(fmt::format("invalid type {} for field `version`, expected a string", version.type_name()));
  }
  latest.version = version.get<std::string>();

  if (shape.count("appimage") > 1) return std::unexpected(std::string("duplicate field `appimage`"));
  // "appimage": null is treated as absent and leaves latest.appimage empty, while an invalid
  // appimage fails the whole feed.
  if (shape.count("appimage") == 1 && !doc.at("appimage").is_null()) {
    latest.appimage = KOV_TRY(read_download(doc.at("appimage"), shape.appimage_counts()));
  }

  // The installer is optional: anything but exactly one string "url" and one string "sha256" means
  // the feed offers nothing to install, which is no error.
  if (shape.count("url") == 1 && shape.count("sha256") == 1 && doc.at("url").is_string() &&
      doc.at("sha256").is_string()) {
    // Both fields are known to be single strings here, so get cannot throw.
    latest.installer = Download{doc.at("url").get<std::string>(), doc.at("sha256").get<std::string>()};
  }
  return latest;
}

}  // namespace

std::string default_update_feed_url() { return fmt::format("{}/convert/linux/latest.json", kDownloadServer); }

std::string update_feed_url(const EnvLookup& getenv) {
  // A value is used only when its lossy conversion leaves it unchanged, which is the test for
  // valid UTF-8. An empty value passes this test and is returned.
  if (auto value = getenv("KOV_UPDATE_FEED"); value && core::lossy_utf8(*value) == *value) return *value;
  return default_update_feed_url();
}

[[nodiscard]] std::expected<Latest, std::string> parse_update_feed(std::string_view text) {
  FeedShape shape;
  // The parser's depth argument is ignored, because FeedShape keeps its own depth.
  const auto doc = KOV_TRY(parse_json_record(text, [&shape](int /*depth*/, json::parse_event_t event, json& parsed) {
    return shape.on_event(event, parsed);
  }));
  auto latest = read_latest(doc, shape);
  // Errors from read_latest get the "json: " prefix here.
  if (!latest) return std::unexpected(fmt::format("json: {}", latest.error()));
  return latest;
}

[[nodiscard]] std::expected<Latest, EngineError> fetch_update_feed(std::string_view address, const HttpLimits& limits) {
  // parse_update_feed turns the fetched body into the Latest record.
  return fetch_json_record(address, kFeedBodyLimit, parse_update_feed, limits);
}

}  // namespace kov::app
