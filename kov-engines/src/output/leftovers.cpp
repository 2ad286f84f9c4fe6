#include "kov/engines/leftovers.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <system_error>

#include "output/partials_record.hpp"

namespace kov::engines {

namespace {

constexpr std::size_t kMaxRecordSize = 1 << 20;  // a handful of paths; anything bigger is not ours

// Digits only, the whole text.
template <class T>
std::optional<T> number(std::string_view text) {
  T value{};
  if (text.empty()) return std::nullopt;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "PREFIX{a}-{b}" with two decimal numbers.
std::optional<std::pair<std::uint64_t, std::uint64_t>> two_numbers(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  const auto dash = name.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto a = number<std::uint64_t>(name.substr(0, dash));
  const auto b = number<std::uint64_t>(name.substr(dash + 1));
  if (!a || !b) return std::nullopt;
  return std::pair(*a, *b);
}

// An entry of ours: this user's, and not reached through a link.
std::optional<struct stat> own_entry(const std::filesystem::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0 || st.st_uid != ::getuid()) return std::nullopt;
  return st;
}

bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

bool is_partial_name(const std::filesystem::path& p) {
  const std::string name = p.filename().string();
  return name.size() > std::string_view(".kovpartial").size() + 1 && name.starts_with('.') &&
         name.ends_with(".kovpartial");
}

// Removes the temporaries written down in one record of an ended run; returns how many.
std::size_t remove_recorded(const std::filesystem::path& record) {
  std::ifstream in(record, std::ios::binary);
  std::string text;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (text.size() > kMaxRecordSize) return 0;
  std::size_t removed = 0;
  std::string_view rest(text);
  while (!rest.empty()) {
    const auto end = rest.find('\0');
    if (end == std::string_view::npos) break;  // cut short: the last entry is not trusted
    std::string_view entry = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    const auto first = entry.find(' ');
    const auto second = first == std::string_view::npos ? first : entry.find(' ', first + 1);
    if (second == std::string_view::npos) continue;
    const auto dev = number<unsigned long long>(entry.substr(0, first));
    const auto ino = number<unsigned long long>(entry.substr(first + 1, second - first - 1));
    const std::filesystem::path path(std::string(entry.substr(second + 1)));
    if (!dev || !ino || !path.is_absolute() || !is_partial_name(path)) continue;
    // Exactly the file or folder that run made, still where it made it.
    const auto st = own_entry(path);
    if (!st || static_cast<unsigned long long>(st->st_dev) != *dev ||
        static_cast<unsigned long long>(st->st_ino) != *ino)
      continue;
    std::error_code ec;
    if (std::filesystem::remove_all(path, ec) > 0 && !ec) ++removed;
  }
  return removed;
}

std::size_t remove_ended_records(const std::filesystem::path& folder) {
  const auto own_ticks = process_start_ticks(::getpid());
  if (!own_ticks) return 0;  // without /proc no run can be told apart from a running one
  std::size_t removed = 0;
  std::error_code ec;
  for (const auto& item : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = item.path().filename().string();
    const std::string_view base =
        std::string_view(name).substr(0, name.ends_with(".new") ? name.size() - 4 : name.size());
    const auto id = two_numbers(base, "partials-");
    if (!id) continue;
    const auto pid = static_cast<pid_t>(id->first);
    if (static_cast<std::uint64_t>(pid) != id->first) continue;
    if (process_start_ticks(pid) == id->second) continue;  // that run is still going (this one included)
    const auto st = own_entry(item.path());
    if (!st || !S_ISREG(st->st_mode)) continue;
    if (!name.ends_with(".new")) removed += remove_recorded(item.path());
    ::unlink(item.path().c_str());
  }
  return removed;
}

// Work folders "kov-{pid}-{n}" of this user whose process has ended. Made with mode 0700 by
// make_work_dir, so nobody else can have put anything in them.
std::size_t remove_ended_work_dirs(const std::filesystem::path& root) {
  std::size_t removed = 0;
  std::error_code ec;
  for (const auto& item : std::filesystem::directory_iterator(root, ec)) {
    const auto id = two_numbers(item.path().filename().string(), "kov-");
    if (!id) continue;
    const auto pid = static_cast<pid_t>(id->first);
    if (static_cast<std::uint64_t>(pid) != id->first || pid <= 0 || pid == ::getpid() || !process_gone(pid)) continue;
    const auto st = own_entry(item.path());
    if (!st || !S_ISDIR(st->st_mode) || (st->st_mode & 077) != 0) continue;
    std::error_code rm;
    std::filesystem::remove_all(item.path(), rm);
    if (!rm) ++removed;
  }
  return removed;
}

}  // namespace

LeftoversRemoved remove_leftovers(const std::filesystem::path& record_folder, const std::filesystem::path& temp_root) {
  return LeftoversRemoved{remove_ended_records(record_folder), remove_ended_work_dirs(temp_root)};
}

}  // namespace kov::engines
