#include "output/output_publishing.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "kov/core/lossy_text.hpp"
#include "kov/core/output_names.hpp"
#include "output/partials_record.hpp"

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

bool exists_in(int folder_fd, const std::string& name) {
  struct stat st {};
  return ::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Moves `from` to `to` in the folder unless something already stands there (EEXIST then). File
// systems that cannot refuse atomically get a check and a plain rename, which the naming lock
// still keeps safe against this process's own jobs.
int rename_no_replace(int folder_fd, const std::string& from, const std::string& to) {
  if (::renameat2(folder_fd, from.c_str(), folder_fd, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  if (exists_in(folder_fd, to)) return EEXIST;
  return ::renameat(folder_fd, from.c_str(), folder_fd, to.c_str()) == 0 ? 0 : errno;
}

EngineError replaced_error() { return EngineError::failed("the temporary output was moved or replaced"); }

}  // namespace

bool name_taken(const std::filesystem::path& candidate) {
  // Not following links: a dangling link is still a name that must not be replaced.
  return exists_no_follow(candidate) || exists_no_follow(partial_output_path(candidate));
}

bool probe_writable(const std::filesystem::path& folder) {
  // A name nobody can guess, drawn again while one is taken: in a shared folder another user could
  // otherwise plant the probe's name beforehand and make the folder look unwritable, sending every
  // output to Downloads. Workers probing one folder together never collide either.
  std::string probe = (folder / ".kov-write-test-XXXXXX").native();
  const UniqueFd fd(::mkostemp(probe.data(), O_CLOEXEC));
  if (!fd.is_open()) return false;
  ::unlink(probe.c_str());
  return true;
}

TempOutput::TempOutput(TempOutput&& other) noexcept
    : planned_(std::move(other.planned_)),
      temporary_(std::move(other.temporary_)),
      name_(std::move(other.name_)),
      kind_(other.kind_),
      folder_fd_(std::move(other.folder_fd_)),
      fd_(std::move(other.fd_)),
      dev_(other.dev_),
      ino_(other.ino_),
      parts_(std::move(other.parts_)),
      published_(std::exchange(other.published_, true)) {}

TempOutput::~TempOutput() {
  if (!published_) discard();
}

bool TempOutput::stands_at(const std::string& name) const {
  struct stat st {};
  return ::fstatat(folder_fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == dev_ &&
         st.st_ino == ino_;
}

std::expected<FileWriter, std::error_code> TempOutput::create_part(const std::string& name) {
  auto file = FileWriter::create_new_in(fd_.get(), name);
  if (file) parts_.push_back(name);
  return file;
}

void TempOutput::discard() noexcept {
  if (!folder_fd_.is_open() || !fd_.is_open()) return;
  // Failures to delete are not reported. What stands under the name now is left alone unless it is
  // still ours; the files of a folder are removed through the folder's own descriptor.
  for (const std::string& part : parts_) ::unlinkat(fd_.get(), part.c_str(), 0);
  if (stands_at(name_)) ::unlinkat(folder_fd_.get(), name_.c_str(), kind_ == OutputKind::Folder ? AT_REMOVEDIR : 0);
  note_partial_gone(temporary_);
}

std::expected<TempOutput, EngineError> create_temp_output(const Namer& namer, OutputKind kind) {
  TempOutput out;
  out.kind_ = kind;
  int err = 0;
  bool folder_made = false;
  {
    std::lock_guard lock(naming_lock());
    out.planned_ = namer(name_taken);
    out.temporary_ = partial_output_path(out.planned_);
    out.name_ = out.temporary_.filename().native();
    std::filesystem::path folder = out.temporary_.parent_path();
    if (folder.empty()) folder = ".";
    out.folder_fd_.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!out.folder_fd_.is_open()) {
      err = errno;
    } else if (kind == OutputKind::File) {
      // Exclusive: never an entry that is already there, a link least of all.
      out.fd_.reset(
          ::openat(out.folder_fd_.get(), out.name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
      if (!out.fd_.is_open()) err = errno;
    } else if (::mkdirat(out.folder_fd_.get(), out.name_.c_str(), 0777) != 0) {
      err = errno;
    } else {
      folder_made = true;
      out.fd_.reset(::openat(out.folder_fd_.get(), out.name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!out.fd_.is_open()) err = errno;
    }
  }
  out.published_ = err != 0;  // nothing of ours to delete
  // The folder just made is no folder any more: someone put a link or a file in its place.
  if (folder_made && (err == ENOTDIR || err == ELOOP)) return std::unexpected(replaced_error());
  if (err != 0) return std::unexpected(failed_from_errno(err));
  struct stat st {};
  if (::fstat(out.fd_.get(), &st) != 0) return std::unexpected(failed_from_errno(errno));
  out.dev_ = st.st_dev;
  out.ino_ = st.st_ino;
  // A folder is opened by name after it is made: someone may have put a folder of theirs in its
  // place in between, which is then neither used nor deleted.
  if (st.st_uid != ::geteuid()) {
    out.published_ = true;
    return std::unexpected(replaced_error());
  }
  note_partial_created(out.temporary_, st.st_dev, st.st_ino);
  return out;
}

std::expected<std::filesystem::path, EngineError> publish_output(TempOutput& temp, const Namer& namer) {
  std::unique_lock lock(naming_lock());
  std::filesystem::path candidate = temp.planned_;
  for (int attempt = 0; attempt < kPublishAttempts; ++attempt) {
    // The namer plans in the temporary's own folder.
    const std::string name = candidate.filename().native();
    if (!temp.stands_at(temp.name_)) return std::unexpected(replaced_error());
    const int err = rename_no_replace(temp.folder_fd_.get(), temp.name_, name);
    if (err == 0) {
      // Swapped in the instant between the check and the move: what was moved is not ours, and
      // it goes rather than stand under the output's name.
      if (!temp.stands_at(name)) {
        ::unlinkat(temp.folder_fd_.get(), name.c_str(), 0);
        return std::unexpected(replaced_error());
      }
      temp.published_ = true;
      lock.unlock();
      note_partial_gone(temp.temporary_);
      return candidate;
    }
    if (err != EEXIST) return std::unexpected(failed_from_errno(err));
    // Our own temporary makes `planned` look taken to the namer, so it moves on to the next name.
    candidate = namer(name_taken);
  }
  return std::unexpected(EngineError::failed(fmt::format("no free file name for {}", lossy_path_text(temp.planned_))));
}

}  // namespace kov::engines
