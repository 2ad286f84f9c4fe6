#include "base/log_line.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "base/standard_error.hpp"
#include "kov/engines/own_folder.hpp"

namespace kov::app {

namespace {

// One write per line, so lines of threads logging at the same moment stay whole.
void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a full disk: the line is lost
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::optional<std::filesystem::path> log_folder(const EnvLookup& getenv) {
  return engines::user_places(getenv).log_folder;
}

std::uint64_t millis_since_epoch(std::chrono::system_clock::time_point t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string log_file_line(std::chrono::system_clock::time_point t, std::string_view message) {
  std::string line = std::to_string(millis_since_epoch(t));
  line += ' ';
  line += message;
  line += '\n';
  return line;
}

void write_log_line(std::string_view message, const LogTarget& target) {
  std::string err_line(message);
  err_line += '\n';
  write_to_standard_error(err_line, target.stderr_fd);

  const auto folder = log_folder(target.getenv);
  if (!folder) return;
  // Only into a folder and a file of this user's: a link planted there would carry the line
  // elsewhere. The log can name files and addresses the user worked with: readable by its owner only.
  const auto dir = engines::open_own_folder(*folder);
  if (!dir) return;
  const auto fd = engines::open_own_file_to_append(dir->get(), "kovconvert.log");
  if (!fd) return;
  write_all(fd->get(), log_file_line(target.now(), message));
}

void log_line(const EnvLookup& environment, std::string_view message) {
  write_log_line(message, LogTarget{environment, [] { return std::chrono::system_clock::now(); }, 2});
}

}  // namespace kov::app
