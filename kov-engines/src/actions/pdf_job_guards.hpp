#pragma once
// What keeps a PDF job's failures inside the job: exceptions from the libraries underneath (memory
// running out for a large page, above all) become Failed results instead of ending the program,
// and parts published together.

#include <exception>
#include <expected>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include "kov/core/try.hpp"
#include "kov/engines/engine_error.hpp"
#include "output/output_publishing.hpp"

namespace kov::engines {

// Runs `job` (returning std::expected<T, EngineError>) and turns any exception into Failed.
template <class Job>
auto catch_failures(Job&& job) -> std::invoke_result_t<Job> {
  try {
    return job();
  } catch (const std::bad_alloc&) {
    return std::unexpected(EngineError::failed("not enough memory"));
  } catch (const std::exception& e) {
    return std::unexpected(EngineError::failed(e.what()));
  }
}

// Publishes a finished temporary output. A single part is the published file; otherwise the
// published folder holds `names`, whose paths come back in order.
[[nodiscard]] inline std::expected<std::vector<std::filesystem::path>, EngineError> publish_parts(
    TempOutput& temp, const Namer& namer, bool single, const std::vector<std::string>& names) {
  auto published = KOV_TRY(publish_output(temp, namer));
  if (single) return std::vector<std::filesystem::path>{published};
  std::vector<std::filesystem::path> paths;
  paths.reserve(names.size());
  for (const std::string& name : names) paths.push_back(published / name);
  return paths;
}

}  // namespace kov::engines
