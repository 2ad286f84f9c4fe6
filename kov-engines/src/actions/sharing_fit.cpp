/*
 * Builds the message for a file that Compress for Sharing could not fit into its byte budget,
 * showing the budget in decimal units.
 */
#include "actions/sharing_fit.hpp"

#include <fmt/format.h>

#include <string>

#include "kov/core/lossy_text.hpp"

namespace kov::engines {

namespace {

std::string budget_text(std::uint64_t budget) {
  // 2'000'000 gives "2 MB"; 1'500'000 is not whole MB and gives "1500 KB"; 1'234 gives "1234
  // bytes".
  if (budget >= 1'000'000 && budget % 1'000'000 == 0) return fmt::format("{} MB", budget / 1'000'000);
  if (budget >= 1'000 && budget % 1'000 == 0) return fmt::format("{} KB", budget / 1'000);
  return fmt::format("{} {}", budget, budget == 1 ? "byte" : "bytes");
}

}  // namespace

EngineError does_not_fit_error(const std::filesystem::path& source, std::uint64_t budget) {
  return EngineError::message(
      fmt::format("Can't fit {} into {}", core::lossy_path_text(source.filename()), budget_text(budget)));
}

}  // namespace kov::engines
