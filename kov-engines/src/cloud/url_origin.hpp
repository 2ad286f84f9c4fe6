#pragma once
// Where a URL points, as the HTTP client itself reads it: scheme, host and port decide whether the
// account's headers may go along, never a text prefix ("https://console.example" is not a prefix
// test away from "https://console.example.evil.net").

#include <optional>
#include <string>
#include <string_view>

namespace kov::engines::cloud {

struct UrlOrigin {
  std::string scheme;  // lower case
  std::string host;    // lower case
  std::string port;    // decimal, the scheme's default filled in
  std::string path;    // with dot segments resolved; "/" at least
};

// None when the text is not an absolute http(s) URL the client can parse.
std::optional<UrlOrigin> parse_url_origin(std::string_view url);

bool same_origin(const UrlOrigin& a, const UrlOrigin& b);

// `url` is on the origin of `base` and its path is the base's path or lies below it.
bool lies_under(const UrlOrigin& url, const UrlOrigin& base);

}  // namespace kov::engines::cloud
