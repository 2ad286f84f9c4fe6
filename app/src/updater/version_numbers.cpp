/*
 * Splits version texts at "." and "-" into at most three 64-bit numbers and compares them as
 * vectors. It also accepts a feed version as part of a file name only when it is short and uses a
 * narrow set of characters.
 */
#include "updater/version_numbers.hpp"

#include <limits>

namespace kov::app {
namespace {

constexpr std::size_t kMaxPieces = 3;
constexpr std::size_t kMaxSafeVersionLength = 64;

// An optional leading "+" and one or more decimal digits whose value fits 64 bits; else 0.
std::uint64_t piece_number(std::string_view piece) {
  // "+7" gives 7, and a lone "+" is left empty and gives 0.
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return 0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Multiplying by ten and adding the digit stays within the maximum exactly when value is at
    // most (kMax - digit) / 10. One digit too many, such as "18446744073709551616", gives 0
    // instead of wrapping around.
    if (value > (kMax - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::vector<std::uint64_t> version_numbers(std::string_view text) {
  std::vector<std::uint64_t> numbers;
  std::size_t start = 0;
  while (numbers.size() < kMaxPieces) {
    const std::size_t end = text.find_first_of(".-", start);
    // With npos as the length, substr takes the rest of the text.
    numbers.push_back(piece_number(text.substr(start, end == std::string_view::npos ? end : end - start)));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return numbers;
}

bool is_newer_version(std::string_view feed_version, std::string_view running_version) {
  // std::vector compares lexicographically, a proper prefix being the smaller.
  return version_numbers(feed_version) > version_numbers(running_version);
}

bool is_file_name_safe_version(std::string_view text) {
  if (text.empty() || text.size() > kMaxSafeVersionLength) return false;
  for (char c : text) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace kov::app
