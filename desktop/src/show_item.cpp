#include "kov/desktop/show_item.hpp"

#include <cstdlib>
#include <optional>
#include <string_view>

#include "run_program.hpp"

namespace kov::desktop {

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

}  // namespace

std::string file_uri(const std::filesystem::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path.native()) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::vector<std::vector<std::string>> show_item_commands(const std::filesystem::path& item) {
  if (!item.is_absolute()) return {};
  // The encoded URI holds no quote or bracket, so it cannot break out of the D-Bus argument text.
  std::vector<std::vector<std::string>> out{
      {"gdbus", "call", "--session", "--timeout", "10", "--dest", "org.freedesktop.FileManager1", "--object-path",
       "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems",
       "['" + file_uri(item) + "']", "''"}};
  // Opening anything but a directory could run it; the folder of an output always is one.
  const auto folder = item.parent_path();
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) {
    auto uri = file_uri(folder);
    if (uri.back() != '/') uri += '/';
    out.push_back({"xdg-open", uri});
  }
  return out;
}

void show_item(const std::filesystem::path& item) {
  // The folder is looked at right before the programs run.
  for (auto argv : show_item_commands(item)) {
    const auto program = find_program(argv.front());
    if (!program) continue;
    argv.front() = program->string();
    auto status = run_program(argv);
    if (status && *status == 0) return;
  }
}

}  // namespace kov::desktop
