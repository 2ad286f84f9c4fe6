#include "kov/engines/work_dir.hpp"

#include "kov/engines/user_places.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

namespace kov::engines {
namespace {

// Distinct numbers for every call in the process, whether or not its folder gets made.
std::atomic<std::size_t> g_work_dir_counter{0};

// Taken names are skipped, but not forever: a folder full of planted names is an error.
constexpr int kMaxAttempts = 1000;

}  // namespace

std::filesystem::path temp_root() { return user_places(process_env).scratch_root; }

WorkDir& WorkDir::operator=(WorkDir&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

WorkDir::~WorkDir() { remove(); }

void WorkDir::remove() noexcept {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);  // a failure only leaves scratch files behind
}

[[nodiscard]] std::expected<WorkDir, EngineError> make_work_dir() {
  const std::filesystem::path root = temp_root();
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (ec) return std::unexpected(failed_from(ec));

  const auto pid = static_cast<long>(::getpid());
  int err = EEXIST;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    const std::size_t n = g_work_dir_counter.fetch_add(1);
    std::filesystem::path path = root / fmt::format("kov-{}-{}", pid, n);
    // mkdir fails on any existing entry, link or not, so only a folder we made is ever used.
    if (::mkdir(path.c_str(), 0700) == 0) {
      // The umask may have taken the owner's own bits; nobody else ever gets any.
      ::chmod(path.c_str(), 0700);
      return WorkDir(std::move(path));
    }
    err = errno;
    if (err != EEXIST) break;
  }
  return std::unexpected(failed_from_errno(err));
}

}  // namespace kov::engines
