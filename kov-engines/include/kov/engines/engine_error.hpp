#pragma once
// EngineError: what every engine returns when a job does not succeed. The kind decides the
// display text the toast and the log show; `text` carries the variable part.

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <type_traits>

#include "kov/core/action.hpp"

namespace kov::engines {

struct EngineError {
  enum class Kind : std::uint8_t { NotFound, Unreadable, Message, Failed, Cancelled };

  Kind kind = Kind::Failed;
  // NotFound: the tool's display name; Unreadable: a file name; Message: the whole sentence;
  // Failed: the reason; Cancelled: empty.
  std::string text;

  static EngineError not_found(std::string tool) { return {Kind::NotFound, std::move(tool)}; }
  static EngineError unreadable(std::string file_name) { return {Kind::Unreadable, std::move(file_name)}; }
  static EngineError message(std::string sentence) { return {Kind::Message, std::move(sentence)}; }
  static EngineError failed(std::string reason) { return {Kind::Failed, std::move(reason)}; }
  static EngineError cancelled() { return {Kind::Cancelled, {}}; }

  bool is_cancelled() const { return kind == Kind::Cancelled; }

  // The text the user sees: "{} not found", "Can't read {}", the message, "Conversion failed: {}", "Cancelled".
  std::string display() const;

  friend bool operator==(const EngineError&, const EngineError&) = default;
};

// errno as an error code; its message() is the system's own text.
inline std::error_code errno_code(int err) { return std::error_code(err, std::system_category()); }

// A system error as the engines report it: Failed with the system's own text.
EngineError failed_from(std::error_code ec);
EngineError failed_from_errno(int err);

// The conversions KOV_TRY makes into EngineError (kov/core/try.hpp); the other error types add
// theirs beside their own definitions.
inline EngineError into_error(std::type_identity<EngineError>, std::error_code ec) { return failed_from(ec); }

// Unreadable with the path's file name as lossy text (empty when the path has none).
EngineError unreadable_error(const std::filesystem::path& path);

// Message "{title} isn't supported for {file name}", for an action an engine refuses.
EngineError unsupported_error(const core::Action& action, const std::filesystem::path& path);

}  // namespace kov::engines
