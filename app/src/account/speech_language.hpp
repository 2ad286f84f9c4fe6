#pragma once
// The speech language chosen in the tray for Speak and Transcribe, kept in the per-user file
// "speech-language": one of the 21 two-letter codes, or empty to keep the source language.
// Read and written on the main thread only, so it needs no lock.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/log_line.hpp"
#include "kov/engines/own_folder.hpp"

namespace kov::app {

// APPDATA/KovConvert/speech-language when APPDATA is set (even empty), else
// HOME/.config/kov-convert/speech-language, else none.
std::optional<std::filesystem::path> speech_language_path(const EnvLookup& getenv);

// The file's content as a code: valid UTF-8 which, without Unicode white space at both ends, is
// exactly one of the 21 codes (byte for byte, so lower case). Anything else is none. The code ends
// up in output file names, so nothing but a known code ever comes out of here.
std::optional<std::string> parse_speech_language(std::string_view content);

// Read afresh on every call; a missing or unreadable file, or no path, is none.
std::optional<std::string> load_speech_language(const EnvLookup& getenv);

// The same, and why the file was refused when it was: it is read only from a folder of this
// user's, and only as a regular file of this user's (never through a link, never waiting on a FIFO)
// of at most 4 KiB.
std::expected<std::optional<std::string>, engines::OwnFileError> read_speech_language(const EnvLookup& getenv);

// Writes `code` (empty: keep the source language) as the file's whole content, through a private
// temporary renamed over it (the folder made private to the user when missing). Why it was not
// (no path, or what was refused), for the caller to log.
[[nodiscard]] std::expected<void, std::string> store_speech_language(std::string_view code, const EnvLookup& getenv);

}  // namespace kov::app
