#pragma once
// At start-up, before any job runs: removes what earlier runs of this user left behind when they
// ended abruptly (their temporary outputs beside the user's files and their work folders, the
// copies of the account file that a killed save left beside it), and
// starts this run's own record of temporary outputs, kept beside the log.

#include <filesystem>
#include <optional>

#include "base/log_line.hpp"

namespace kov::app {

// Where the records of temporary outputs live: "partials" in the log's folder; none without one.
std::optional<std::filesystem::path> partials_record_folder(const EnvLookup& getenv);

// Logs what was removed, when anything was. The places are those of `environment`.
void remove_leftovers_and_keep_record(const EnvLookup& environment);

}  // namespace kov::app
