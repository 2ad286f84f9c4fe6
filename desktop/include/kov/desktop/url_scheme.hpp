#pragma once
// Deep links: registering the program as the handler of its URL scheme for the current user
// (a .desktop file plus the default-handler entry in mimeapps.list), and picking the URL out of a
// command line.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kov::desktop {

// Quotes a program path for a desktop entry's Exec key only when it needs quoting: xdg-open's
// generic mode cannot start a quoted program. '%' is doubled either way.
std::string desktop_exec_arg(const std::string& path);

// The desktop entry that starts `exe` with the URL as its only argument.
std::string desktop_entry_text(const std::string& app_name, const std::string& exe, const std::string& scheme);

// The desktop file id used for `scheme`, e.g. "kovconvert-handler.desktop".
std::string desktop_file_id(const std::string& scheme);

// `mimeapps` (the text of a mimeapps.list, empty when there is none) with "<mime>=<id>;" as the
// default in its [Default Applications] group (the group added at the end when missing); every
// other line is kept as it is.
std::string mimeapps_with_default(std::string_view mimeapps, const std::string& mime, const std::string& id);

// Where the registration's two files go and how they are read and written: the program's own
// checked reads and writes of the files in the user's folders, so that nothing is read or written
// through a link, a FIFO or another user's entry, and a reader sees an old or a new file whole.
struct SchemeFiles {
  std::optional<std::filesystem::path> applications_folder;  // the desktop entry's; none: not registered
  std::optional<std::filesystem::path> config_folder;        // mimeapps.list's; none: not registered
  // The whole file `name` in `folder`, none when it is missing; else why it is not read.
  std::function<std::expected<std::optional<std::string>, std::string>(const std::filesystem::path& folder,
                                                                       const std::string& name)>
      read;
  // Replaces the file `name` in `folder` (made when missing) with `bytes`; else why not.
  std::function<std::expected<void, std::string>(const std::filesystem::path& folder, const std::string& name,
                                                 std::string_view bytes)>
      replace;
};

// Writes the desktop entry into the applications folder and makes it the default handler of
// x-scheme-handler/<scheme> in mimeapps.list, keeping every other entry there; both through
// `files`. A mimeapps.list that cannot be read is left as it is (its entries would be lost), and
// that is the error.
[[nodiscard]] std::expected<void, std::string> register_url_scheme(const std::string& scheme,
                                                                   const std::string& app_name,
                                                                   const std::filesystem::path& exe,
                                                                   const SchemeFiles& files);

// The URL that a command line carries: only a command line of exactly the program path and one
// argument that is a URL of `scheme` (scheme compared without regard to case). Anything else: none.
std::optional<std::string> deep_link_from_command_line(const std::vector<std::string>& argv, const std::string& scheme);

}  // namespace kov::desktop
