#include "output/output_publishing.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include <fmt/format.h>

#include "kov/core/lossy_text.hpp"
#include "kov/core/output_names.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

constexpr int kPublishAttempts = 50;

// The naming lock. Guards no data: it makes "plan a name and create its temporary" one step and
// "find a free name and move onto it" one step within this process. Held only for those short
// steps, never while an engine works; nothing else is locked inside it.
std::mutex& naming_lock() {
  static std::mutex lock;
  return lock;
}

bool exists_no_follow(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

[[nodiscard]] std::expected<void, int> create_empty(const std::filesystem::path& p, OutputKind kind) {
  if (kind == OutputKind::Folder) {
    if (::mkdir(p.c_str(), 0777) != 0) return std::unexpected(errno);
    return {};
  }
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(errno);
  ::close(fd);
  return {};
}

// Moves `from` to `to` unless something already stands there (EEXIST then). File systems that
// cannot refuse atomically get a check and a plain rename, which the naming lock still keeps
// safe against this process's own jobs.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  if (exists_no_follow(to)) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

bool name_taken(const std::filesystem::path& candidate) {
  // Not following links: a dangling link is still a name that must not be replaced.
  return exists_no_follow(candidate) || exists_no_follow(partial_output_path(candidate));
}

bool probe_writable(const std::filesystem::path& folder) {
  // Process and thread id: the same thread never probes twice at once, so workers probing one
  // folder together never collide on the probe's name.
  const std::filesystem::path probe = folder / fmt::format(".kov-write-test-{}-{}", ::getpid(), ::gettid());
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::unlink(probe.c_str());
  ::close(fd);
  return true;
}

[[nodiscard]] std::expected<TempOutput, EngineError> create_temp_output(const Namer& namer, OutputKind kind) {
  TempOutput out;
  std::expected<void, int> created;
  {
    std::lock_guard lock(naming_lock());
    out.planned = namer(name_taken);
    out.temporary = partial_output_path(out.planned);
    created = create_empty(out.temporary, kind);
  }
  if (!created) return std::unexpected(failed_from_errno(created.error()));
  note_partial_created(out.temporary);
  return out;
}

[[nodiscard]] std::expected<std::filesystem::path, EngineError> publish_output(const std::filesystem::path& temporary,
                                                                               const std::filesystem::path& planned,
                                                                               const Namer& namer) {
  std::unique_lock lock(naming_lock());
  std::filesystem::path candidate = planned;
  for (int attempt = 0; attempt < kPublishAttempts; ++attempt) {
    const int err = rename_no_replace(temporary, candidate);
    if (err == 0) {
      lock.unlock();
      note_partial_gone(temporary);
      return candidate;
    }
    if (err != EEXIST) return std::unexpected(failed_from_errno(err));
    // Our own temporary makes `planned` look taken to the namer, so it moves on to the next name.
    candidate = namer(name_taken);
  }
  return std::unexpected(EngineError::failed(fmt::format("no free file name for {}", lossy_path_text(planned))));
}

}  // namespace kov::engines
