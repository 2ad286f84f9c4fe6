#pragma once
// Reading a page command's arguments by key, with the error texts the pages have always received:
// "invalid args `KEY` for command `NAME`: REASON". Keys the command does not read are ignored.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "kov/desktop/types.hpp"

namespace kov::app {

class CommandArgs {
 public:
  // A body that is not a JSON object has no keys.
  explicit CommandArgs(const desktop::CommandCall& call);

  [[nodiscard]] std::expected<std::string, std::string> string(std::string_view key) const;
  // Only JSON integers from 0 to 4294967295: fractions and negative numbers are refused.
  [[nodiscard]] std::expected<std::uint32_t, std::string> u32(std::string_view key) const;
  [[nodiscard]] std::expected<std::size_t, std::string> index(std::string_view key) const;
  [[nodiscard]] std::expected<bool, std::string> boolean(std::string_view key) const;
  // A key that may be left out (or null): none then; otherwise a JSON integer from 0 to 2^64 - 1.
  [[nodiscard]] std::expected<std::optional<std::uint64_t>, std::string> optional_u64(std::string_view key) const;
  // A key that may be left out (or null): none then; otherwise a JSON string.
  [[nodiscard]] std::expected<std::optional<std::string>, std::string> optional_string(std::string_view key) const;

 private:
  // The value under `key`, or the error text for a missing key or a raw body.
  [[nodiscard]] std::expected<const nlohmann::json*, std::string> lookup(std::string_view key) const;
  // An optional key that is missing or null.
  bool left_out(std::string_view key) const;
  std::string invalid(std::string_view key, std::string_view reason) const;
  [[nodiscard]] std::expected<std::uint64_t, std::string> unsigned_up_to(std::string_view key, std::uint64_t max,
                                                                         std::string_view expected) const;

  std::string command_;
  bool raw_ = false;
  nlohmann::json object_;
};

// How a JSON value is described when it is not what a command expects: "integer `5`",
// "floating point `1.5`", "string \"x\"", "boolean `true`", "unit value", "sequence", "map".
std::string describe_json_value(const nlohmann::json& value);

// A float written as the shortest text that reads back as the same value, never with an exponent,
// and with ".0" when it would otherwise have no decimal point.
std::string float_with_decimal_point(double value);

}  // namespace kov::app
