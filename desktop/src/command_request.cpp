/*
 * Turns app-scheme requests into command calls and builds the scripts that carry events back to
 * pages. A request path under the command prefix is percent-decoded into a command name, and the
 * body becomes either JSON arguments or raw bytes depending on the Content-Type. is_app_uri and
 * command_caller_allowed decide which pages may call commands. js_string_literal quotes any text
 * for embedding in a script, and event_script uses it to wrap both the event name and its payload.
 */
#include "command_request.hpp"

#include <fmt/format.h>

namespace kov::desktop {

namespace {

std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // A '%' needs two more characters: "%4" at the end of the name, or "%zz", makes the whole name
    // malformed.
    if (i + 2 >= s.size()) return std::nullopt;
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

}  // namespace

bool is_command_path(std::string_view path) { return path.starts_with(kCommandPathPrefix); }

[[nodiscard]] std::expected<CommandCall, std::string> make_command_call(std::string window, std::string_view path,
                                                                        std::map<std::string, std::string> headers,
                                                                        std::vector<std::uint8_t> body) {
  if (!is_command_path(path)) return std::unexpected("not a command request");
  auto name = percent_decode(path.substr(kCommandPathPrefix.size()));
  // The name is checked after decoding, so an encoded "%2F" or "%00" is refused just like a
  // literal slash or NUL.
  if (!name || name->empty()) return std::unexpected("malformed command name");
  for (char c : *name)
    if (c == '\0' || c == '/') return std::unexpected("malformed command name");

  CommandCall call;
  call.window = std::move(window);
  call.name = std::move(*name);
  const auto ct = headers.find("content-type");
  // Anything without a JSON content type is raw, including a request with no Content-Type at all;
  // "application/json; charset=utf-8" still counts as JSON.
  call.raw = ct == headers.end() || !ct->second.starts_with("application/json");
  if (call.raw) {
    call.json.clear();
    call.body = std::move(body);
  } else {
    call.json.assign(body.begin(), body.end());
    // An empty JSON body is treated as an empty argument object.
    if (call.json.empty()) call.json = "{}";
  }
  call.headers = std::move(headers);
  return call;
}

bool is_app_uri(std::string_view uri) {
  return uri.starts_with(kAppOrigin) && uri.size() > kAppOrigin.size() && uri[kAppOrigin.size()] == '/';
}

bool command_caller_allowed(std::optional<std::string_view> origin_header, std::string_view page_uri) {
  // A missing Origin header does not refuse the call by itself; the page address still has to be
  // an app URI.
  if (origin_header && *origin_header != kAppOrigin) return false;
  return is_app_uri(page_uri);
}

std::string js_string_literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f)
          out += fmt::format("\\u{:04x}", c);
        else
          out.push_back(static_cast<char>(c));
    }
  }
  // U+2028 / U+2029 end a line in older script parsers: always escape them.
  for (std::size_t at; (at = out.find("\xe2\x80\xa8")) != std::string::npos;) out.replace(at, 3, "\\u2028");
  for (std::size_t at; (at = out.find("\xe2\x80\xa9")) != std::string::npos;) out.replace(at, 3, "\\u2029");
  out.push_back('"');
  return out;
}

std::string event_script(std::string_view event, std::string_view payload_json) {
  // The call is guarded, so running the script on a page that has defined no emitter does nothing.
  return "window.__KOV_EMIT__&&window.__KOV_EMIT__(" + js_string_literal(event) + "," +
         js_string_literal(payload_json) + ")";
}

}  // namespace kov::desktop
