#include "kov/desktop/url_scheme.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "private_folders.hpp"
#include "run_program.hpp"

namespace kov::desktop {

namespace {

// Characters that force quoting of an Exec argument.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

std::string lower(std::string s) {
  for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string one_line(const std::string& s) {
  std::string out;
  for (char c : s) out.push_back(c == '\n' || c == '\r' ? ' ' : c);
  return out;
}

std::optional<std::filesystem::path> env_dir(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v || v[0] != '/') return std::nullopt;
  return std::filesystem::path(v);
}

[[nodiscard]] std::expected<std::filesystem::path, std::string> base_dir(const char* xdg, const char* home_suffix) {
  if (auto d = env_dir(xdg)) return *d;
  if (auto h = env_dir("HOME")) return *h / home_suffix;
  return std::unexpected(std::string("neither ") + xdg + " nor HOME is set");
}

// The folder and its missing parents (a base folder among them) made 0700 where missing, as XDG
// base folders are meant to be, whichever program then writes into them.
[[nodiscard]] std::expected<void, std::string> make_folder(const std::filesystem::path& folder) {
  if (const auto not_made = make_private_folders(folder))
    return std::unexpected(not_made->folder.string() + ": " + std::strerror(not_made->error));
  return {};
}

// Written whole into a new temporary of a random name (mkostemp: mode 0600, never an entry that
// was there), on disk, then renamed over the path: two starts registering at once never share or
// remove each other's temporary, and a reader sees the old file or the new one.
[[nodiscard]] std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                                     const std::string& text) {
  if (auto made = make_folder(path.parent_path()); !made) return made;
  std::string tmp = path.string() + ".XXXXXX";
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(path.string() + ": " + std::strerror(errno));
  std::string_view left = text;
  int error = 0;
  while (!left.empty() && error == 0) {
    const ssize_t n = ::write(fd, left.data(), left.size());
    if (n < 0 && errno != EINTR) error = errno;
    if (n > 0) left.remove_prefix(static_cast<std::size_t>(n));
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  if (error == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(tmp.c_str());
    return std::unexpected(path.string() + ": " + std::strerror(error));
  }
  return {};
}

// Sets "<mime>=<id>;" in the [Default Applications] group of mimeapps.list, keeping everything else.
[[nodiscard]] std::expected<void, std::string> set_default_in_mimeapps(const std::string& mime, const std::string& id) {
  auto config = base_dir("XDG_CONFIG_HOME", ".config");
  if (!config) return std::unexpected(config.error());
  const auto path = *config / "mimeapps.list";
  std::vector<std::string> lines;
  {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  const std::string entry = mime + "=" + id + ";";
  bool in_group = false, group_seen = false, done = false;
  std::vector<std::string> out;
  for (const auto& line : lines) {
    if (line.starts_with("[")) {
      if (in_group && !done) {
        out.push_back(entry);
        done = true;
      }
      in_group = line == "[Default Applications]";
      group_seen = group_seen || in_group;
    } else if (in_group && line.starts_with(mime + "=")) {
      if (!done) out.push_back(entry);
      done = true;
      continue;
    }
    out.push_back(line);
  }
  if (!done) {
    if (!group_seen) out.push_back("[Default Applications]");
    out.push_back(entry);
  }
  std::string text;
  for (const auto& l : out) text += l + "\n";
  return write_file_atomically(path, text);
}

}  // namespace

std::string desktop_exec_arg(const std::string& path) {
  std::string escaped_percent;
  for (char c : path) {
    escaped_percent.push_back(c);
    if (c == '%') escaped_percent.push_back('%');
  }
  if (escaped_percent.find_first_of(kReserved) == std::string::npos && !escaped_percent.empty()) return escaped_percent;
  // Quoted form: '"', '`', '$' and '\' take a backslash; then the string-value escapes apply on top
  // (a backslash is written twice, control characters as \n, \t, \r).
  std::string quoted = "\"";
  for (char c : escaped_percent) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  std::string out;
  for (char c : quoted) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string desktop_entry_text(const std::string& app_name, const std::string& exe, const std::string& scheme) {
  std::ostringstream s;
  s << "[Desktop Entry]\n"
    << "Type=Application\n"
    << "Name=" << one_line(app_name) << "\n"
    << "Exec=" << desktop_exec_arg(exe) << " %u\n"
    << "Terminal=false\n"
    << "NoDisplay=true\n"
    << "MimeType=x-scheme-handler/" << scheme << ";\n";
  return s.str();
}

std::string desktop_file_id(const std::string& scheme) { return scheme + "-handler.desktop"; }

[[nodiscard]] std::expected<void, std::string> register_url_scheme(const std::string& scheme,
                                                                   const std::string& app_name,
                                                                   const std::filesystem::path& exe) {
  auto data = base_dir("XDG_DATA_HOME", ".local/share");
  if (!data) return std::unexpected(data.error());
  const auto apps = *data / "applications";
  const auto id = desktop_file_id(scheme);
  if (auto w = write_file_atomically(apps / id, desktop_entry_text(app_name, exe.string(), scheme)); !w) return w;

  const std::string mime = "x-scheme-handler/" + scheme;
  // xdg-mime writes mimeapps.list there, and would make the folder open to all under umask 022.
  if (auto config = base_dir("XDG_CONFIG_HOME", ".config"); config) {
    if (auto made = make_folder(*config); !made) return made;
  }
  auto set = run_program({"xdg-mime", "default", id, mime});
  if (!set || *set != 0) {
    if (auto m = set_default_in_mimeapps(mime, id); !m) return m;
  }
  (void)run_program({"update-desktop-database", "-q", apps.string()});  // optional cache refresh
  return {};
}

std::optional<std::string> deep_link_from_command_line(const std::vector<std::string>& argv,
                                                       const std::string& scheme) {
  if (argv.size() != 2) return std::nullopt;
  const std::string& url = argv[1];
  const auto colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  if (!std::isalpha(static_cast<unsigned char>(url[0]))) return std::nullopt;
  for (std::size_t i = 1; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(url[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  if (lower(url.substr(0, colon)) != lower(scheme)) return std::nullopt;
  return url;
}

}  // namespace kov::desktop
