#include "kov/engines/leftovers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "kov/core/whole_number.hpp"
#include "kov/engines/own_folder.hpp"
#include "kov/engines/whole_file.hpp"
#include "output/partials_record.hpp"
#include "output/private_folder_mark.hpp"
#include "output/process_mark.hpp"

namespace kov::engines {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxRecordSize = 1 << 20;  // a handful of paths; anything bigger is not ours

// What is left of a run whose fate cannot be told from here (another PID namespace's, or one from
// before runs were marked) is removed once it has stood untouched this long.
constexpr auto kUnknownRunAge = std::chrono::hours(24);

// The numbers of "NUMBER-NUMBER-...", all of them, or none.
std::optional<std::vector<std::uint64_t>> numbers(std::string_view text) {
  std::vector<std::uint64_t> out;
  while (true) {
    const auto dash = text.find('-');
    const auto n = core::whole_number<std::uint64_t>(text.substr(0, dash));
    if (!n) return std::nullopt;
    out.push_back(*n);
    if (dash == std::string_view::npos) return out;
    text.remove_prefix(dash + 1);
  }
}

std::optional<pid_t> as_pid(std::uint64_t n) {
  const auto pid = static_cast<pid_t>(n);
  if (pid <= 0 || static_cast<std::uint64_t>(pid) != n) return std::nullopt;
  return pid;
}

// An entry of ours: this user's, and not reached through a link.
std::optional<struct stat> own_entry(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0 || st.st_uid != ::getuid()) return std::nullopt;
  return st;
}

// The names in the folder open as `folder_fd`, but "." and "..".
std::vector<std::string> entry_names(int folder_fd) {
  std::vector<std::string> names;
  const int copy = ::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);  // closedir closes it
  if (copy < 0) return names;
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    ::close(copy);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

bool untouched_for_long(const struct stat& st) {
  const auto modified = std::chrono::system_clock::from_time_t(st.st_mtime);
  return std::chrono::system_clock::now() - modified > kUnknownRunAge;
}

// Whether what a run left may go: the run has ended, or nobody can tell and it is old.
bool run_is_over(pid_t pid, const std::optional<ProcessMark>& mark, const struct stat& left) {
  const ProcessFate fate = mark ? process_fate(pid, *mark) : ProcessFate::Unknown;
  return fate == ProcessFate::Ended || (fate == ProcessFate::Unknown && untouched_for_long(left));
}

bool is_partial_name(const fs::path& p) {
  const std::string name = p.filename().string();
  return name.size() > std::string_view(".kovpartial").size() + 1 && name.starts_with('.') &&
         name.ends_with(".kovpartial");
}

// Removes the temporaries written down in one record of an ended run, the file `record` in the
// folder open as `folder_fd`; returns how many.
std::size_t remove_recorded(int folder_fd, const std::string& record) {
  const std::string text =
      read_whole_file_in(folder_fd, record, {.follow_links = false, .regular_only = true}).value_or(std::string());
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
    const auto dev = core::whole_number<unsigned long long>(entry.substr(0, first));
    const auto ino = core::whole_number<unsigned long long>(entry.substr(first + 1, second - first - 1));
    const fs::path path(std::string(entry.substr(second + 1)));
    if (!dev || !ino || !path.is_absolute() || !is_partial_name(path)) continue;
    // Exactly the file or folder that run made, still where it made it.
    const auto st = own_entry(path);
    if (!st || static_cast<unsigned long long>(st->st_dev) != *dev ||
        static_cast<unsigned long long>(st->st_ino) != *ino)
      continue;
    std::error_code ec;
    if (fs::remove_all(path, ec) > 0 && !ec) ++removed;
  }
  return removed;
}

// "partials-{pid}-{ticks}-{namespace}" (and "partials-{pid}-{ticks}" of runs that did not record
// their namespace, taken for this namespace's), with ".new" while it is being replaced.
std::size_t remove_ended_records(const fs::path& folder) {
  const auto own = this_process_mark();
  if (!own) return 0;  // without /proc no run can be told apart from a running one
  // The folder and the records in it only as this user's, never through a link: the sweep reads
  // and deletes nothing anywhere else.
  const auto parent = open_own_folder(folder.parent_path().empty() ? "." : folder.parent_path(), MissingFolder::Fail);
  if (!parent) return 0;
  const auto records = open_own_subfolder(parent->get(), folder.filename().string());
  if (!records) return 0;
  std::size_t removed = 0;
  for (const std::string& name : entry_names(records->get())) {
    std::string_view base(name);
    if (!base.starts_with("partials-")) continue;
    base.remove_prefix(std::string_view("partials-").size());
    if (base.ends_with(".new")) base.remove_suffix(4);
    const auto id = numbers(base);
    if (!id || (id->size() != 2 && id->size() != 3)) continue;
    const auto pid = as_pid((*id)[0]);
    if (!pid) continue;
    const ProcessMark mark{(*id)[1], id->size() == 3 ? (*id)[2] : own->pid_namespace};
    struct stat st {};
    if (::fstatat(records->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != ::getuid() ||
        !S_ISREG(st.st_mode) || !run_is_over(*pid, mark, st))
      continue;
    if (!name.ends_with(".new")) removed += remove_recorded(records->get(), name);
    ::unlinkat(records->get(), name.c_str(), 0);
  }
  return removed;
}

// The pid in the name of a private folder of the program in the temporary folder: work folders
// "kov-{pid}-{suffix}", the update's download folder "kov-update-{pid}-{suffix}" and the editor's
// scratch folder "kov-editor-{pid}" or "kov-editor-{pid}-{suffix}" (a suffix of letters and digits).
std::optional<pid_t> private_folder_pid(std::string_view name) {
  const auto alnum = [](std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
  };
  struct Pattern {
    std::string_view prefix;
    bool suffix_needed;
  };
  constexpr Pattern kPatterns[] = {{"kov-update-", true}, {"kov-editor-", false}, {"kov-", true}};
  for (const Pattern& p : kPatterns) {
    if (!name.starts_with(p.prefix)) continue;
    std::string_view rest = name.substr(p.prefix.size());
    const auto dash = rest.find('-');
    const auto pid = core::whole_number<std::uint64_t>(rest.substr(0, dash));
    if (!pid) return std::nullopt;
    if (dash == std::string_view::npos ? p.suffix_needed : !alnum(rest.substr(dash + 1))) return std::nullopt;
    return as_pid(*pid);
  }
  return std::nullopt;
}

// The private folders of this user whose run is over. Made with mode 0700 by the program, so
// nobody else can have put anything in them.
std::size_t remove_ended_private_folders(const fs::path& root) {
  std::size_t removed = 0;
  std::error_code ec;
  for (const auto& item : fs::directory_iterator(root, ec)) {
    const auto pid = private_folder_pid(item.path().filename().string());
    if (!pid) continue;
    const auto st = own_entry(item.path());
    if (!st || !S_ISDIR(st->st_mode) || (st->st_mode & 077) != 0) continue;
    if (!run_is_over(*pid, read_private_folder_mark(item.path()), *st)) continue;
    std::error_code rm;
    fs::remove_all(item.path(), rm);
    if (!rm) ++removed;
  }
  return removed;
}

}  // namespace

LeftoversRemoved remove_leftovers(const std::filesystem::path& record_folder, const std::filesystem::path& temp_root) {
  return LeftoversRemoved{remove_ended_records(record_folder), remove_ended_private_folders(temp_root)};
}

}  // namespace kov::engines
