#pragma once
// A count or identifier read from text that someone else wrote (a record, /proc, a header): the
// whole text must be decimal digits, nothing before or after, and the value must fit.

#include <charconv>
#include <concepts>
#include <optional>
#include <string_view>

namespace kov::core {

// Unsigned only: from_chars takes no sign for these, so "-1" and "+1" are refused like any
// other non-digit.
template <std::unsigned_integral T>
[[nodiscard]] constexpr std::optional<T> whole_number(std::string_view text) noexcept {
  T value{};
  if (text.empty()) return std::nullopt;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace kov::core
