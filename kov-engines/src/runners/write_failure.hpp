#pragma once
// The system's words for a write that found no room for the output (a full disk, a used-up
// quota, a file-size limit), as tools print them inside their own lines: "Error writing trailer
// of x.mp3: No space left on device", "unix error: No space left on device", "withBinaryFile:
// resource exhausted (No space left on device)", "failed to write PDF file (No space left on
// device (os error 28))".

#include <optional>
#include <string>
#include <string_view>

namespace kov::engines {

// The system's text of the error when the line ends with one of those (bare or in brackets); none
// otherwise.
std::optional<std::string> system_write_failure(std::string_view line);

}  // namespace kov::engines
