#include "kov/engines/engine_error.hpp"

#include <fmt/format.h>

#include "kov/engines/lossy_text.hpp"

namespace kov {

std::string EngineError::display() const {
  switch (kind) {
    case Kind::NotFound: return fmt::format("{} not found", text);
    case Kind::Unreadable: return fmt::format("Can't read {}", text);
    case Kind::Message: return text;
    case Kind::Failed: return fmt::format("Conversion failed: {}", text);
    case Kind::Cancelled: return "Cancelled";
  }
  return text;
}

EngineError failed_from(std::error_code ec) { return EngineError::failed(ec.message()); }

EngineError failed_from_errno(int err) { return failed_from(std::error_code(err, std::system_category())); }

EngineError unreadable_error(const std::filesystem::path& path) {
  return EngineError::unreadable(file_name_lossy(path));
}

}  // namespace kov
