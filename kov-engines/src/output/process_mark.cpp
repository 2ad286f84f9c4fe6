#include "output/process_mark.hpp"

#include <unistd.h>

#include <array>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "kov/core/whole_number.hpp"

namespace kov::engines {

namespace {

// Field 22 of a /proc stat file: "PID (COMM) STATE PPID ..."; COMM may hold blanks and parentheses,
// so the fields are counted from the last ')'. The start time is the 20th after the command.
std::optional<std::uint64_t> start_ticks_in(const std::string& stat_file) {
  std::ifstream in(stat_file);
  std::string stat;
  if (!in || !std::getline(in, stat)) return std::nullopt;
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::size_t pos = close + 1;
  for (int field = 0; field < 20; ++field) {
    pos = stat.find(' ', pos);
    if (pos == std::string::npos) return std::nullopt;
    ++pos;
  }
  const std::size_t end = stat.find(' ', pos);
  return core::whole_number<std::uint64_t>(
      std::string_view(stat).substr(pos, end == std::string::npos ? end : end - pos));
}

std::optional<std::string> link_text(const char* path) {
  std::array<char, 64> buf{};
  const ssize_t n = ::readlink(path, buf.data(), buf.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return std::nullopt;
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

// "pid:[4026531836]" names this process's PID namespace.
std::optional<std::uint64_t> own_pid_namespace() {
  const auto text = link_text("/proc/self/ns/pid");
  if (!text || !text->starts_with("pid:[") || !text->ends_with("]")) return std::nullopt;
  return core::whole_number<std::uint64_t>(std::string_view(*text).substr(5, text->size() - 6));
}

// /proc shows this namespace's processes only when it is mounted for this namespace: its "self"
// then names this process's own pid.
bool proc_shows_own_namespace() { return link_text("/proc/self") == std::to_string(::getpid()); }

}  // namespace

std::optional<ProcessMark> this_process_mark() {
  const auto ticks = start_ticks_in("/proc/self/stat");
  const auto ns = own_pid_namespace();
  if (!ticks || !ns) return std::nullopt;
  return ProcessMark{*ticks, *ns};
}

ProcessFate process_fate(pid_t pid, const ProcessMark& mark) {
  const auto own = this_process_mark();
  if (!own || own->pid_namespace != mark.pid_namespace || !proc_shows_own_namespace()) return ProcessFate::Unknown;
  return process_start_ticks(pid) == mark.start_ticks ? ProcessFate::Running : ProcessFate::Ended;
}

std::optional<std::uint64_t> process_start_ticks(pid_t pid) {
  return start_ticks_in(fmt::format("/proc/{}/stat", static_cast<long>(pid)));
}

std::string process_mark_text(const ProcessMark& mark) {
  return fmt::format("{} {}", mark.start_ticks, mark.pid_namespace);
}

std::optional<ProcessMark> parse_process_mark(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  const auto blank = text.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  const auto ticks = core::whole_number<std::uint64_t>(text.substr(0, blank));
  const auto ns = core::whole_number<std::uint64_t>(text.substr(blank + 1));
  if (!ticks || !ns) return std::nullopt;
  return ProcessMark{*ticks, *ns};
}

}  // namespace kov::engines
