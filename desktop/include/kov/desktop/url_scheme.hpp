#pragma once
// Deep links: registering the program as the handler of its URL scheme for the current user
// (a .desktop file plus the default-handler entry), and picking the URL out of a command line.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kov::desktop {

// Quotes a program path for a desktop entry's Exec key only when it needs quoting: xdg-open's
// generic mode cannot start a quoted program. '%' is doubled either way.
std::string desktop_exec_arg(const std::string& path);

// The desktop entry that starts `exe` with the URL as its only argument.
std::string desktop_entry_text(const std::string& app_name, const std::string& exe, const std::string& scheme);

// The desktop file id used for `scheme`, e.g. "kovconvert-handler.desktop".
std::string desktop_file_id(const std::string& scheme);

// Writes the desktop entry into $XDG_DATA_HOME/applications (else ~/.local/share/applications) and
// makes it the default handler of x-scheme-handler/<scheme> (xdg-mime; else mimeapps.list itself).
[[nodiscard]] std::expected<void, std::string> register_url_scheme(const std::string& scheme,
                                                                   const std::string& app_name,
                                                                   const std::filesystem::path& exe);

// The URL that a command line carries: only a command line of exactly the program path and one
// argument that is a URL of `scheme` (scheme compared without regard to case). Anything else: none.
std::optional<std::string> deep_link_from_command_line(const std::vector<std::string>& argv, const std::string& scheme);

}  // namespace kov::desktop
