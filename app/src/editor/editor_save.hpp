#pragma once
// Storing an image the editor page composed: which item it belongs to (the request's x-index
// header) and the write beside the source as "STEM With Background.png".

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kov/engines/engine_env.hpp"
#include "kov/engines/engine_error.hpp"
#include "kov/engines/engine_types.hpp"

namespace kov::app {

// The item index of the header x-index: an optional "+" and one or more digits 0-9, nothing
// else, within the size type. None for a missing header and for anything else.
std::optional<std::size_t> parse_x_index(const std::map<std::string, std::string>& headers);

// The edit of the header x-edit, read like x-index: none inside for a missing header (the current
// edit), nothing at all for a header that is not such a number.
std::optional<std::optional<std::uint64_t>> parse_x_edit(const std::map<std::string, std::string>& headers);

// Blocking: the bytes unchanged as the AddBackground output of `source`, in PNG, beside the
// source or in Downloads when its folder cannot be written.
[[nodiscard]] std::expected<engines::FileOutcome, engines::EngineError> save_background_output(
    const engines::EngineEnv& env, const std::filesystem::path& source, const std::vector<std::uint8_t>& bytes);

// The paths an outcome wrote (none for AlreadyOptimized).
std::vector<std::filesystem::path> outcome_paths(engines::FileOutcome outcome);

}  // namespace kov::app
