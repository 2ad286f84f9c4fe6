#include "output/partials_record.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "kov/engines/leftovers.hpp"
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
  void start(std::filesystem::path file) {
    std::lock_guard lock(mutex_);
    file_ = std::move(file);
  }

  void add(const std::filesystem::path& temporary, dev_t dev, ino_t ino) {
    std::lock_guard lock(mutex_);
    if (file_.empty()) return;
    std::error_code ec;
    Entry e{dev, ino, std::filesystem::absolute(temporary, ec)};
    if (ec) return;
    entries_.push_back(std::move(e));
    write_locked();
  }

  void remove(const std::filesystem::path& temporary) {
    std::lock_guard lock(mutex_);
    if (file_.empty()) return;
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
      ::unlink(file_.c_str());
      return;
    }
    std::string text;
    for (const auto& e : entries_) {
      text += fmt::format("{} {} ", static_cast<unsigned long long>(e.dev), static_cast<unsigned long long>(e.ino));
      text += e.path.native();
      text.push_back('\0');
    }
    const std::filesystem::path next = file_.native() + ".new";
    // On failure the record falls behind; the temporaries are still removed as usual.
    if (write_private_file(next, text, {.replace = true})) ::rename(next.c_str(), file_.c_str());
  }

  std::mutex mutex_;
  std::filesystem::path file_;  // empty: not recording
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
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message());
  ::chmod(folder.c_str(), 0700);  // it names the user's files
  const auto mark = this_process_mark();
  if (!mark) return std::unexpected("cannot tell this process's start time");
  the_record().start(folder / partials_record_name(::getpid(), *mark));
  return {};
}

}  // namespace kov::engines
