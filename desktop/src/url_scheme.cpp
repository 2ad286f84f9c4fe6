#include "kov/desktop/url_scheme.hpp"

#include <cctype>
#include <sstream>
#include <vector>

#include "run_program.hpp"

namespace kov::desktop {

namespace {

constexpr const char* kMimeappsName = "mimeapps.list";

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

std::string mimeapps_with_default(std::string_view mimeapps, const std::string& mime, const std::string& id) {
  std::vector<std::string_view> lines;
  while (!mimeapps.empty()) {
    const auto end = mimeapps.find('\n');
    lines.push_back(mimeapps.substr(0, end));
    mimeapps.remove_prefix(end == std::string_view::npos ? mimeapps.size() : end + 1);
  }
  const std::string entry = mime + "=" + id + ";";
  const std::string key = mime + "=";
  bool in_group = false, group_seen = false, done = false;
  std::string out;
  const auto add = [&out](std::string_view line) {
    out += line;
    out += '\n';
  };
  for (const auto line : lines) {
    if (line.starts_with("[")) {
      if (in_group && !done) {
        add(entry);
        done = true;
      }
      in_group = line == "[Default Applications]";
      group_seen = group_seen || in_group;
    } else if (in_group && line.starts_with(key)) {
      if (!done) add(entry);
      done = true;
      continue;
    }
    add(line);
  }
  if (!done) {
    if (!group_seen) add("[Default Applications]");
    add(entry);
  }
  return out;
}

[[nodiscard]] std::expected<void, std::string> register_url_scheme(const std::string& scheme,
                                                                   const std::string& app_name,
                                                                   const std::filesystem::path& exe,
                                                                   const SchemeFiles& files) {
  if (!files.applications_folder || !files.config_folder)
    return std::unexpected("no folder for it: neither XDG_DATA_HOME and XDG_CONFIG_HOME nor HOME is set");
  const auto id = desktop_file_id(scheme);
  if (auto w = files.replace(*files.applications_folder, id, desktop_entry_text(app_name, exe.string(), scheme)); !w)
    return w;
  // mimeapps.list is written here rather than by xdg-mime, whose own temporary beside it is opened
  // by name and would be written through a link planted there.
  const auto mimeapps = files.read(*files.config_folder, kMimeappsName);
  if (!mimeapps) return std::unexpected(mimeapps.error());
  const std::string updated = mimeapps_with_default(mimeapps->value_or(""), "x-scheme-handler/" + scheme, id);
  if (!*mimeapps || updated != **mimeapps) {
    if (auto w = files.replace(*files.config_folder, kMimeappsName, updated); !w) return w;
  }
  (void)run_program({"update-desktop-database", "-q", files.applications_folder->string()});  // optional cache refresh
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
