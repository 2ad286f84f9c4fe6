#include "output/partials_record.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "kov/engines/leftovers.hpp"
#include "kov/engines/own_folder.hpp"
#include "kov/engines/unique_fd.hpp"
#include "kov/engines/whole_file.hpp"

namespace kov::engines {

namespace {

struct Entry {
  dev_t dev = 0;
  ino_t ino = 0;
  std::filesystem::path path;
};

bool same_entry(const Entry& e) {
  struct stat st {};
  return ::lstat(e.path.c_str(), &st) == 0 && st.st_dev == e.dev && st.st_ino == e.ino;
}

// The process's one record. Its lock guards every member; a leaf lock, never held while another
// lock of ours is taken (callers note outside the naming lock).
class PartialsRecord {
 public:
  void start(UniqueFd folder, std::string name) {
    std::lock_guard lock(mutex_);
    folder_ = std::move(folder);
    name_ = std::move(name);
  }

  void add(const std::filesystem::path& temporary, dev_t dev, ino_t ino) {
    std::lock_guard lock(mutex_);
    if (!folder_.is_open()) return;
    std::error_code ec;
    Entry e{dev, ino, std::filesystem::absolute(temporary, ec)};
    if (ec) return;
    entries_.push_back(std::move(e));
    write_locked();
  }

  void remove(const std::filesystem::path& temporary) {
    std::lock_guard lock(mutex_);
    if (!folder_.is_open()) return;
    std::error_code ec;
    const auto path = std::filesystem::absolute(temporary, ec);
    std::erase_if(entries_, [&](const Entry& e) { return e.path == path; });
    write_locked();
  }

 private:
  // One entry per temporary: "DEV INO PATH\0"; the file is replaced whole, so a reader never sees
  // half of it. An empty record is no file at all.
  void write_locked() {
    std::erase_if(entries_, [](const Entry& e) { return !same_entry(e); });
    if (entries_.empty()) {
      ::unlinkat(folder_.get(), name_.c_str(), 0);
      return;
    }
    std::string text;
    for (const auto& e : entries_) {
      text += fmt::format("{} {} ", static_cast<unsigned long long>(e.dev), static_cast<unsigned long long>(e.ino));
      text += e.path.native();
      text.push_back('\0');
    }
    const std::string next = name_ + ".new";
    // On failure the record falls behind; the temporaries are still removed as usual.
    if (write_private_file_in(folder_.get(), next, text, {.replace = true}))
      ::renameat(folder_.get(), next.c_str(), folder_.get(), name_.c_str());
  }

  std::mutex mutex_;
  UniqueFd folder_;   // the record folder, held from start(); closed: not recording
  std::string name_;  // the record's file in it
  std::vector<Entry> entries_;
};

PartialsRecord& the_record() {
  static PartialsRecord record;
  return record;
}

}  // namespace

void note_partial_created(const std::filesystem::path& temporary, dev_t dev, ino_t ino) {
  the_record().add(temporary, dev, ino);
}

void note_partial_gone(const std::filesystem::path& temporary) { the_record().remove(temporary); }

std::string partials_record_name(pid_t pid, const ProcessMark& mark) {
  return fmt::format("partials-{}-{}-{}", static_cast<long>(pid), mark.start_ticks, mark.pid_namespace);
}

[[nodiscard]] std::expected<void, std::string> record_partials_in(const std::filesystem::path& folder) {
  // Made private, as it names the user's files; its parent must be this user's, and the folder is
  // reached through its descriptor from now on, so a link planted for either is never followed.
  const auto parent = open_own_folder(folder.parent_path().empty() ? "." : folder.parent_path());
  if (!parent) return std::unexpected(parent.error().message());
  auto record_folder = open_private_subfolder(parent->get(), folder.filename().string());
  if (!record_folder) return std::unexpected(record_folder.error().message());
  const auto mark = this_process_mark();
  if (!mark) return std::unexpected("cannot tell this process's start time");
  the_record().start(std::move(*record_folder), partials_record_name(::getpid(), *mark));
  return {};
}

}  // namespace kov::engines
