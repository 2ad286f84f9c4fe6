#pragma once
// Getting an output to its final place in two moves: plan a free name and create a hidden
// ".NAME.kovpartial" temporary beside it, let the engine fill it, then move it to the planned name
// (or the next free one). A temporary makes its final name count as taken, so two jobs never plan
// the same name, and nothing is ever overwritten.
//
// The output folder may be one that other local users can write into (a shared project folder, a
// folder of theirs). So the temporary is created exclusively, without following links, and from
// then on reached only through the descriptors of that creation and of its folder: writers never
// open it again by name, and it is moved to its final name only while its name still leads to
// exactly the file or folder we created.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/file_writer.hpp"
#include "kov/engines/engine_error.hpp"
#include "kov/engines/unique_fd.hpp"
#include "output/output_naming.hpp"
#include "output/output_target.hpp"

namespace kov::engines {

enum class OutputKind : std::uint8_t { File, Folder };

// True when anything stands under the name (a link too, even a dangling one), or when another
// job is writing that output right now (its ".NAME.kovpartial" exists).
bool name_taken(const std::filesystem::path& candidate);

// Whether a file can be created in the folder; leaves nothing behind. Safe to call from several
// threads on one folder at once.
bool probe_writable(const std::filesystem::path& folder);

// The temporary output of one job, open. Deleted when it goes out of scope unless it was
// published: a file, or a folder with the files made in it, and only while its name still leads
// to what we created.
class TempOutput {
 public:
  TempOutput(TempOutput&& other) noexcept;
  TempOutput& operator=(TempOutput&&) = delete;
  TempOutput(const TempOutput&) = delete;
  TempOutput& operator=(const TempOutput&) = delete;
  ~TempOutput();

  const std::filesystem::path& planned() const { return planned_; }
  // Where the temporary stands, for texts and records; it is never opened by this path.
  const std::filesystem::path& temporary() const { return temporary_; }

  // A file temporary: where the engine writes its result.
  OutputTarget target() const { return OutputTarget::open_file(fd_.get()); }
  // A folder temporary: a new file `name` in it.
  std::expected<FileWriter, std::error_code> create_part(const std::string& name);

 private:
  friend std::expected<TempOutput, EngineError> create_temp_output(const Namer& namer, OutputKind kind);
  friend std::expected<std::filesystem::path, EngineError> publish_output(TempOutput& temp, const Namer& namer);
  TempOutput() = default;

  // Whether `name` in the output folder is the file or folder we created (never following a link).
  bool stands_at(const std::string& name) const;
  void discard() noexcept;

  std::filesystem::path planned_;
  std::filesystem::path temporary_;
  std::string name_;  // the temporary's name in its folder
  OutputKind kind_ = OutputKind::File;
  UniqueFd folder_fd_;  // the output folder
  UniqueFd fd_;         // the temporary itself: the file (read and write) or the folder
  dev_t dev_ = 0;       // its identity, as created
  ino_t ino_ = 0;
  std::vector<std::string> parts_;  // files made in a folder temporary
  bool published_ = false;
};

// Plans a name with the namer and creates its temporary (an empty file, or an empty folder),
// as one step under the naming lock, and writes the temporary down in the process's record of
// partials. Failed with the system's text when the creation fails.
[[nodiscard]] [[nodiscard]] std::expected<TempOutput, EngineError> create_temp_output(const Namer& namer,
                                                                                      OutputKind kind);

// Moves the finished temporary to its planned name, or, when that name has been taken meanwhile,
// to the namer's next free name; never replaces anything. Fails, leaving the temporary to be
// discarded, when its name no longer leads to what we created (someone moved or replaced it).
[[nodiscard]] std::expected<std::filesystem::path, EngineError> publish_output(TempOutput& temp, const Namer& namer);

}  // namespace kov::engines
