#pragma once
// What Compress for Sharing promises: a result within the budget, or a job that says it could not
// make one. The engines do their best to fit; the entry holds every kind of file to the promise.

#include <cstdint>
#include <filesystem>

#include "kov/engines/engine_error.hpp"

namespace kov::engines {

// The Message of a file that cannot be made to fit: "Can't fit {file name} into {budget}", the
// budget in MB or KB when it is a whole number of them, else in bytes.
EngineError does_not_fit_error(const std::filesystem::path& source, std::uint64_t budget);

}  // namespace kov::engines
