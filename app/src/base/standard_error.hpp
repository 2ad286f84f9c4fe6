#pragma once
// Text for standard error, which may be a pipe whose reader has gone (`kov_convert 2>&1 | head`, a
// launcher that closed its end): such a write must lose the text, not end the program by SIGPIPE.

#include <unistd.h>

#include <string_view>

namespace kov::app {

// Writes every byte of `text` to `fd` (standard error unless a test gives its own), retrying after
// signals. A broken pipe, a closed descriptor or a full disk only loses the rest of the text; the
// SIGPIPE a closed pipe raises is taken back on the calling thread, so it neither ends the process
// nor stays pending for it.
void write_to_standard_error(std::string_view text, int fd = STDERR_FILENO);

}  // namespace kov::app
