/*
 * Parses URLs with libcurl's URL API and compares them: parse_url_origin keeps scheme, host, port
 * and path, same_origin compares the first three, and lies_under adds a path test on segment
 * boundaries.
 */
#include "cloud/url_origin.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace kov::engines::cloud {
namespace {

struct UrlHandleFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Returns none when libcurl lacks the part or fails; the string curl allocated is copied and then
// freed.
std::optional<std::string> part(CURLU* u, CURLUPart which, unsigned flags) {
  char* value = nullptr;
  if (curl_url_get(u, which, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string text(value);
  curl_free(value);
  return text;
}

std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

std::optional<UrlOrigin> parse_url_origin(std::string_view url) {
  // The unique_ptr frees the handle with curl_url_cleanup on every return path.
  const std::unique_ptr<CURLU, UrlHandleFree> handle(curl_url());
  if (!handle) return std::nullopt;
  const std::string text(url);
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = part(handle.get(), CURLUPART_SCHEME, 0);
  auto host = part(handle.get(), CURLUPART_HOST, 0);
  auto port = part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  auto path = part(handle.get(), CURLUPART_PATH, 0);
  if (!scheme || !host || !port || !path) return std::nullopt;
  UrlOrigin origin{lower(std::move(*scheme)), lower(std::move(*host)), std::move(*port), std::move(*path)};
  if (origin.scheme != "http" && origin.scheme != "https") return std::nullopt;
  if (origin.path.empty()) origin.path.push_back('/');
  return origin;
}

bool same_origin(const UrlOrigin& a, const UrlOrigin& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

bool lies_under(const UrlOrigin& url, const UrlOrigin& base) {
  if (!same_origin(url, base)) return false;
  std::string_view root = base.path;
  while (root.ends_with('/')) root.remove_suffix(1);
  if (root.empty()) return true;
  const std::string_view path = url.path;
  // The prefix must end at a segment boundary: under "/api", "/api/x" lies below it but "/apix"
  // does not.
  return path == root || (path.starts_with(root) && path[root.size()] == '/');
}

}  // namespace kov::engines::cloud
