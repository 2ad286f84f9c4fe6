#include "commands/command_args.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "base/debug_text.hpp"
#include "kov/core/try.hpp"

namespace kov::app {

namespace {

nlohmann::json parse_object(const desktop::CommandCall& call) {
  if (call.raw) return nlohmann::json::object();
  auto parsed = nlohmann::json::parse(call.json, nullptr, /*allow_exceptions=*/false);
  return parsed.is_object() ? parsed : nlohmann::json::object();
}

}  // namespace

std::string float_with_decimal_point(double value) {
  if (!std::isfinite(value)) return fmt::format("{}", value);
  // The shortest round-trip text, which may come with an exponent, laid out positionally.
  std::string text = fmt::format("{}", value);
  std::string sign;
  if (text.front() == '-') {
    sign = "-";
    text.erase(0, 1);
  }
  const auto e = text.find('e');
  const int exponent = e == std::string::npos ? 0 : std::stoi(text.substr(e + 1));
  const std::string mantissa = text.substr(0, e);
  const auto dot = mantissa.find('.');
  const std::string digits = dot == std::string::npos ? mantissa : mantissa.substr(0, dot) + mantissa.substr(dot + 1);
  // The decimal point sits after `point` digits.
  const long point = static_cast<long>(dot == std::string::npos ? mantissa.size() : dot) + exponent;
  std::string out;
  if (point <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
  } else {
    out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return sign + out;
}

std::string describe_json_value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "unit value";
    case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", float_with_decimal_point(value.get<double>()));
    case nlohmann::json::value_t::string: return "string " + debug_quoted(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "unit value";
  }
}

CommandArgs::CommandArgs(const desktop::CommandCall& call)
    : command_(call.name), raw_(call.raw), object_(parse_object(call)) {}

std::string CommandArgs::invalid(std::string_view key, std::string_view reason) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

[[nodiscard]] std::expected<const nlohmann::json*, std::string> CommandArgs::lookup(std::string_view key) const {
  if (raw_)
    return std::unexpected(invalid(
        key,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command_, key)));
  const auto it = object_.find(key);
  if (it == object_.end())
    return std::unexpected(invalid(key, fmt::format("command {} missing required key {}", command_, key)));
  return &*it;
}

[[nodiscard]] std::expected<std::string, std::string> CommandArgs::string(std::string_view key) const {
  const nlohmann::json& value = *KOV_TRY(lookup(key));
  if (!value.is_string())
    return std::unexpected(invalid(key, "invalid type: " + describe_json_value(value) + ", expected a string"));
  return value.get<std::string>();
}

[[nodiscard]] std::expected<bool, std::string> CommandArgs::boolean(std::string_view key) const {
  const nlohmann::json& value = *KOV_TRY(lookup(key));
  if (!value.is_boolean())
    return std::unexpected(invalid(key, "invalid type: " + describe_json_value(value) + ", expected a boolean"));
  return value.get<bool>();
}

[[nodiscard]] std::expected<std::uint64_t, std::string> CommandArgs::unsigned_up_to(std::string_view key,
                                                                                    std::uint64_t max,
                                                                                    std::string_view expected) const {
  const nlohmann::json& value = *KOV_TRY(lookup(key));
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= max) return value.get<std::uint64_t>();
  if (value.is_number_integer())  // an integer out of range, negative or too large
    return std::unexpected(
        invalid(key, fmt::format("invalid value: {}, expected {}", describe_json_value(value), expected)));
  return std::unexpected(
      invalid(key, fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected)));
}

bool CommandArgs::left_out(std::string_view key) const {
  if (raw_) return false;  // reading it then gives the raw body's error
  const auto it = object_.find(key);
  return it == object_.end() || it->is_null();
}

[[nodiscard]] std::expected<std::optional<std::uint64_t>, std::string> CommandArgs::optional_u64(
    std::string_view key) const {
  if (left_out(key)) return std::nullopt;
  return KOV_TRY(unsigned_up_to(key, std::numeric_limits<std::uint64_t>::max(), "u64"));
}

[[nodiscard]] std::expected<std::optional<std::string>, std::string> CommandArgs::optional_string(
    std::string_view key) const {
  if (left_out(key)) return std::nullopt;
  return KOV_TRY(string(key));
}

[[nodiscard]] std::expected<std::uint32_t, std::string> CommandArgs::u32(std::string_view key) const {
  return static_cast<std::uint32_t>(KOV_TRY(unsigned_up_to(key, std::numeric_limits<std::uint32_t>::max(), "u32")));
}

[[nodiscard]] std::expected<std::size_t, std::string> CommandArgs::index(std::string_view key) const {
  return static_cast<std::size_t>(KOV_TRY(unsigned_up_to(key, std::numeric_limits<std::size_t>::max(), "usize")));
}

}  // namespace kov::app
