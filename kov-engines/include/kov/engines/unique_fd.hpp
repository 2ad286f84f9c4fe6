#pragma once
// The one owner of a file descriptor: closed when its owner goes, unless released or closed before.

#include <unistd.h>

#include <cerrno>
#include <expected>
#include <system_error>
#include <utility>

namespace kov::engines {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  // The descriptor, no longer owned here.
  int release() { return std::exchange(fd_, -1); }
  // Closes the owned descriptor (if any), ignoring its error, and owns `fd` instead.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes the owned descriptor and says whether that failed: for a written file, where a delayed
  // write error (a full disk on some file systems) shows up only here. An interrupted close has
  // closed the descriptor all the same on Linux and counts as done.
  [[nodiscard]] std::expected<void, std::error_code> close() {
    const int fd = release();
    if (fd < 0) return {};
    if (::close(fd) != 0 && errno != EINTR) return std::unexpected(std::error_code(errno, std::system_category()));
    return {};
  }

 private:
  int fd_ = -1;
};

}  // namespace kov::engines
