/*
 * Formats engine errors as user-facing text and builds them from error codes, errno values, paths
 * and actions.
 */
#include "kov/engines/engine_error.hpp"

#include <fmt/format.h>

#include "kov/core/actions.hpp"
#include "kov/core/lossy_text.hpp"

namespace kov::engines {

using namespace kov::core;

// Each kind wraps `text` in its own wording: a Failed error with text "disk full" shows
// "Conversion failed: disk full", while a Message shows its text unchanged.
std::string EngineError::display() const {
  switch (kind) {
    case Kind::NotFound: return fmt::format("{} not found", text);
    case Kind::Unreadable: return fmt::format("Can't read {}", text);
    case Kind::Message: return text;
    case Kind::Failed: return fmt::format("Conversion failed: {}", text);
    case Kind::Cancelled: return "Cancelled";
  }
  // Reached only for a kind value outside the enumerators.
  return text;
}

EngineError failed_from(std::error_code ec) { return EngineError::failed(ec.message()); }

EngineError failed_from_errno(int err) { return failed_from(errno_code(err)); }

// Only the file name is shown, never the folders above it.
EngineError unreadable_error(const std::filesystem::path& path) {
  return EngineError::unreadable(lossy_path_text(path.filename()));
}

EngineError unsupported_error(const Action& action, const std::filesystem::path& path) {
  return EngineError::message(
      fmt::format("{} isn't supported for {}", action_title(action), lossy_path_text(path.filename())));
}

}  // namespace kov::engines
