#include "editor/editor_save.hpp"

#include <string_view>

#include "kov/core/format.hpp"
#include "kov/core/whole_number.hpp"
#include "kov/engines/convert_file.hpp"

namespace kov::app {

using namespace kov::core;
using namespace kov::engines;

namespace {

template <typename Number>
std::optional<Number> header_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // Digits only: blanks, a second sign, letters, an empty value and overflow are all refused.
  return whole_number<Number>(text);
}

}  // namespace

std::optional<std::size_t> parse_x_index(const std::map<std::string, std::string>& headers) {
  const auto it = headers.find("x-index");
  if (it == headers.end()) return std::nullopt;
  return header_number<std::size_t>(it->second);
}

std::optional<std::optional<std::uint64_t>> parse_x_edit(const std::map<std::string, std::string>& headers) {
  const auto it = headers.find("x-edit");
  if (it == headers.end()) return std::optional<std::uint64_t>{};
  const auto edit = header_number<std::uint64_t>(it->second);
  if (!edit) return std::nullopt;
  return edit;
}

[[nodiscard]] std::expected<FileOutcome, EngineError> save_background_output(const EngineEnv& env,
                                                                             const std::filesystem::path& source,
                                                                             const std::vector<std::uint8_t>& bytes) {
  const std::string_view image(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return save_with_background(env, source, act::AddBackground{}, Format::Png, image);
}

std::vector<std::filesystem::path> outcome_paths(FileOutcome outcome) {
  if (outcome.kind == FileOutcome::Kind::AlreadyOptimized) return {};
  return std::move(outcome.outputs);
}

}  // namespace kov::app
