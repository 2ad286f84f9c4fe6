#pragma once
// This process's record of its temporary outputs in progress, kept in a file of the user's record
// folder once record_partials_in() has named one (see kov/engines/leftovers.hpp). Until then, and
// when the folder could not be made, nothing is written down.

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "output/process_mark.hpp"

namespace kov::engines {

// Any thread. Written down once the temporary exists; crossed out once it was published or removed.
// Entries whose file is gone or replaced are also dropped at every change, so an output removed by
// other means never lingers in the record.
// `dev` and `ino` are the temporary's identity as created.
void note_partial_created(const std::filesystem::path& temporary, dev_t dev, ino_t ino);
void note_partial_gone(const std::filesystem::path& temporary);

// "partials-{pid}-{start ticks}-{PID namespace}": the record file of one process.
std::string partials_record_name(pid_t pid, const ProcessMark& mark);

}  // namespace kov::engines
