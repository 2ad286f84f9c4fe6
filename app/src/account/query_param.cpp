#include "account/query_param.hpp"

#include "kov/core/lossy_text.hpp"

namespace kov::app {

using namespace kov::core;

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte that "%" followed by `a` and `b` stands for, or -1 when the escape is not one.
int escape_value(char a, char b) {
  const int low = hex_value(b);
  if (low < 0) return -1;
  // "%+" and one hex digit is read as that digit: callback addresses have always been read so.
  if (a == '+') return low;
  const int high = hex_value(a);
  return high < 0 ? -1 : high * 16 + low;
}

std::string decode(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < value.size()) {
      const int byte = escape_value(value[i + 1], value[i + 2]);
      if (byte < 0) {
        out += '%';
      } else {
        out += static_cast<char>(byte);
        i += 2;
      }
    } else {
      out += c;
    }
  }
  return lossy_utf8(out);
}

}  // namespace

std::optional<std::string> query_param(std::string_view address, std::string_view name) {
  const auto question = address.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = address.substr(question + 1);
  query = query.substr(0, query.find('#'));
  while (true) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    if (const auto eq = piece.find('='); eq != std::string_view::npos && piece.substr(0, eq) == name)
      return decode(piece.substr(eq + 1));
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

}  // namespace kov::app
