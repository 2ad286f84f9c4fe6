/*
 * Turns the tools manifest's JSON text into a ToolsManifest map, and finds and downloads that
 * text. parse_tools_manifest hands each event from parse_json_record to a ManifestReader, which
 * tracks nesting in a stack of frames and remembers the current tool id. Whenever a tool's value
 * is complete, the reader converts it through read_entry and stores it in the map. The first
 * problem found is kept as the reader's error and turned into the result once parsing ends.
 * fetch_tools_manifest passes parse_tools_manifest to fetch_json_record with the size and reply
 * limits, and tools_manifest_url picks the address from KOV_TOOLS_MANIFEST or the download server
 * default.
 */
#include "tools/tools_manifest.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <vector>

#include "kov/core/lossy_text.hpp"
#include "kov/core/try.hpp"
#include "kov/engines/download_server.hpp"
#include "kov/engines/json_record.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

using nlohmann::json;

// Converts the library's C-string type name to std::string for the error messages below.
std::string type_name(const json& v) { return v.type_name(); }

// One entry as the manifest writes it; the error names what is wrong.
[[nodiscard]] std::expected<ToolsEntry, std::string> read_entry(const std::string& tool, const json& v) {
  if (v.is_array()) {
    if (v.size() != 2)
      return std::unexpected(fmt::format("invalid length {} for `{}`, expected 2 strings", v.size(), tool));
    if (!v[0].is_string() || !v[1].is_string()) {
      return std::unexpected(fmt::format("invalid type for `{}`: expected 2 strings", tool));
    }
    return ToolsEntry{v[0].get<std::string>(), v[1].get<std::string>()};
  }
  if (!v.is_object()) {
    return std::unexpected(fmt::format("invalid type {} for `{}`, expected an object or an array", type_name(v), tool));
  }
  ToolsEntry entry;
  // url is checked before sha256, so when both are bad only the url problem is reported; members
  // other than these two are never looked at.
  for (const char* field : {"url", "sha256"}) {
    auto it = v.find(field);
    if (it == v.end()) return std::unexpected(fmt::format("missing field `{}` for `{}`", field, tool));
    if (!it->is_string()) {
      return std::unexpected(
          fmt::format("invalid type {} for field `{}` of `{}`, expected a string", it->type_name(), field, tool));
    }
    (std::string_view(field) == "url" ? entry.url : entry.sha256) = it->get<std::string>();
  }
  return entry;
}

// Reads the manifest as it streams through the parser, so that every occurrence of a tool id is
// checked (the document keeps only the last) and a repeated `url` or `sha256` is caught.
class ManifestReader {
 public:
  // Returns true for every event so the parser keeps building; problems only go through fail,
  // which lets parsing run on to its own syntax checks.
  bool on_event(int /*depth*/, json::parse_event_t event, json& parsed) {
    using E = json::parse_event_t;
    switch (event) {
      case E::object_start:
      case E::array_start:
        // An empty stack means this container is the whole document, so only a top-level array is
        // refused here.
        if (frames_.empty() && event == E::array_start) fail("invalid type array, expected a map of tools");
        frames_.push_back(Frame{event == E::object_start, {}});
        return true;
      case E::key:
        // A key at depth one is a tool id; its value follows either as a value event at this depth
        // or as a container that closes back to depth one.
        if (frames_.size() == 1) {
          key_ = parsed.get<std::string>();
        } else if (frames_.size() == 2 && frames_[1].is_object && frames_[0].is_object) {
          const auto name = parsed.get<std::string>();
          // Each entry object has its own Frame, so {"a":{"url":"x"},"b":{"url":"y"}} is not a
          // duplicate, while {"a":{"url":"x","url":"y"}} is.
          if ((name == "url" || name == "sha256") && !frames_[1].keys.insert(name).second) {
            fail(fmt::format("duplicate field `{}` for `{}`", name, key_));
          }
        }
        return true;
      case E::object_end:
      case E::array_end:
        frames_.pop_back();
        // After the pop, a depth of one means the closed container was a tool's value, and parsed
        // now holds all of it; closing the top-level object leaves zero and takes nothing.
        if (frames_.size() == 1) take(parsed);
        return true;
      case E::value:
        // A bare scalar document such as 1 is refused as "invalid type number, expected a map of
        // tools".
        if (frames_.empty()) {
          fail(fmt::format("invalid type {}, expected a map of tools", parsed.type_name()));
        } else if (frames_.size() == 1) {
          // A scalar member value such as {"a":true} still goes to read_entry, which rejects it
          // with its type.
          take(parsed);
        }
        return true;
    }
    return true;
  }

  const std::optional<std::string>& error() const { return error_; }
  ToolsManifest take_manifest() { return std::move(manifest_); }

 private:
  struct Frame {
    bool is_object;
    std::set<std::string> keys;
  };

  void fail(std::string text) {
    // Only the first message survives, so later follow-on problems never hide the original cause.
    if (!error_) error_ = std::move(text);
  }

  void take(const json& value) {
    if (!frames_[0].is_object) return;  // already reported
    auto entry = read_entry(key_, value);
    if (!entry) {
      fail(std::move(entry.error()));
      return;
    }
    // insert_or_assign makes a repeated tool id keep its later entry, after every occurrence has
    // been checked.
    manifest_.insert_or_assign(key_, std::move(*entry));
  }

  std::vector<Frame> frames_;
  std::string key_;
  ToolsManifest manifest_;
  std::optional<std::string> error_;
};

}  // namespace

std::string default_tools_manifest_url() {
  return fmt::format("{}/convert/tools/linux/manifest.json", kDownloadServer);
}

std::string tools_manifest_url() {
  const char* value = std::getenv("KOV_TOOLS_MANIFEST");
  if (value != nullptr) {
    const std::string_view text(value);
    // A value counts only if lossy_utf8 leaves it unchanged; any other value falls back to the
    // default, and an empty value is still taken.
    if (lossy_utf8(text) == text) return std::string(text);
  }
  return default_tools_manifest_url();
}

[[nodiscard]] std::expected<ToolsManifest, std::string> parse_tools_manifest(std::string_view text) {
  ManifestReader reader;
  // The reader keeps what it needs; the document itself is not used.
  KOV_TRY(parse_json_record(text, [&reader](int depth, json::parse_event_t event, json& parsed) {
    return reader.on_event(depth, event, parsed);
  }));
  if (reader.error()) return std::unexpected(fmt::format("json: {}", *reader.error()));
  return reader.take_manifest();
}

[[nodiscard]] std::expected<ToolsManifest, EngineError> fetch_tools_manifest(std::string_view manifest_url,
                                                                             const std::optional<CancelFlag>& cancel) {
  // The parser is passed as a function, so a size or transport failure never reaches it, and its
  // string error becomes the EngineError text.
  return fetch_json_record(manifest_url, kManifestBodyLimit, parse_tools_manifest, kReplyLimits, cancel);
}

}  // namespace kov::engines
