#pragma once
// The speech language chosen in the tray for Speak and Transcribe, kept in the per-user file
// "speech-language": one of the 21 two-letter codes, or empty to keep the source language.
// Read and written on the main thread only, so it needs no lock.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/log_line.hpp"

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

// Writes `code` (empty: keep the source language) as the file's whole content, creating its folder
// (private to the user) when missing. Failures are ignored: the next read gives whatever the file holds.
void store_speech_language(std::string_view code, const EnvLookup& getenv);

}  // namespace kov::app
