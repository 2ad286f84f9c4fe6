#pragma once
// Texts and paths quoted for log lines the way the log has always shown them: "None", or "Some"
// followed by the quoted text in parentheses, with escapes for what would break the line.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kov::app {

// The text in double quotes: backslash, double quote, tab, CR and LF as \\, \", \t, \r, \n; other
// control and invisible format characters as \u{hex}; bytes that are not UTF-8 as \xHH.
std::string debug_quoted(std::string_view text);

// Text from outside the program (a console's user name or message, a server's reply) for a log line,
// unquoted, escaped as debug_quoted escapes it but for backslash and double quote, so that it can
// never end the line and forge another.
std::string log_safe(std::string_view text);

// None, or Some("...") with debug_quoted.
std::string debug_option(const std::optional<std::string>& text);
std::string debug_option(const std::filesystem::path* path);

}  // namespace kov::app
