#pragma once
// Getting an output to its final place in two moves: plan a free name and create a hidden
// ".NAME.kovpartial" temporary beside it, let the engine fill it, then move it to the planned name
// (or the next free one). A temporary makes its final name count as taken, so two jobs never plan
// the same name, and nothing is ever overwritten.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <system_error>

#include "kov/engines/engine_error.hpp"
#include "output/output_naming.hpp"
#include "output/partials_record.hpp"

namespace kov::engines {

enum class OutputKind : std::uint8_t { File, Folder };

struct TempOutput {
  std::filesystem::path planned;
  std::filesystem::path temporary;
};

// True when anything stands under the name (a link too, even a dangling one), or when another
// job is writing that output right now (its ".NAME.kovpartial" exists).
bool name_taken(const std::filesystem::path& candidate);

// Whether a file can be created in the folder; leaves nothing behind. Safe to call from several
// threads on one folder at once.
bool probe_writable(const std::filesystem::path& folder);

// Plans a name with the namer and creates its temporary (an empty file, or an empty folder),
// as one step under the naming lock, and writes the temporary down in the process's record of
// partials. Failed with the system's text when the creation fails.
[[nodiscard]] std::expected<TempOutput, EngineError> create_temp_output(const Namer& namer, OutputKind kind);

// Moves the finished temporary to `planned`, or, when that name has been taken meanwhile, to the
// namer's next free name; never replaces anything. On error the temporary stays for the caller
// to delete.
[[nodiscard]] std::expected<std::filesystem::path, EngineError> publish_output(const std::filesystem::path& temporary,
                                                                               const std::filesystem::path& planned,
                                                                               const Namer& namer);

// Deletes the temporary output (a file, or a folder with everything in it) when it goes out of
// scope, unless keep() was called after publishing it.
class TemporaryOutputCleanup {
 public:
  explicit TemporaryOutputCleanup(std::filesystem::path temporary) : temporary_(std::move(temporary)) {}
  TemporaryOutputCleanup(const TemporaryOutputCleanup&) = delete;
  TemporaryOutputCleanup& operator=(const TemporaryOutputCleanup&) = delete;
  ~TemporaryOutputCleanup() {
    if (temporary_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(temporary_, ec);  // a failure to delete is not reported
    note_partial_gone(temporary_);
  }
  void keep() { temporary_.clear(); }

 private:
  std::filesystem::path temporary_;
};

}  // namespace kov::engines
