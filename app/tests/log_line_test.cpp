/*
 * Tests the log writer in three parts. log_folder picks the folder from LOCALAPPDATA or HOME.
 * log_file_line formats a line as whole milliseconds since the epoch, a blank and the message.
 * write_log_line appends that line to kovconvert.log in the folder and writes the bare message to
 * a given error descriptor. LogTarget carries the variable lookup, the clock and that descriptor,
 * so every test fixes the variables from a table and the time at kT. The cases cover a deleted
 * log, an unusable folder, entries planted in the folder, and many threads writing at once.
 */
#include "base/log_line.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <thread>

#include "env_table.hpp"

namespace fs = std::filesystem;
using namespace std::chrono;

using kov::test::env_of;

namespace {

// Makes a fresh directory with mkdtemp under /tmp and removes it with all its contents at scope
// end; the template is a writable array because mkdtemp fills in the X's.
struct ScratchDir {
  fs::path path;
  ScratchDir() {
    char tmpl[] = "/tmp/kov-log-test-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~ScratchDir() { fs::remove_all(path); }
};

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The extra 999 microseconds past a whole millisecond test truncation: the expected lines print
// 1700000000123, not 1700000000124.
const system_clock::time_point kT = system_clock::time_point(milliseconds(1700000000123)) + microseconds(999);

// Every call returns kT as the time; tests that do not read standard error pass -1.
kov::app::LogTarget target(std::map<std::string, std::string> vars, int err_fd) {
  return kov::app::LogTarget{env_of(std::move(vars)), [] { return kT; }, err_fd};
}

TEST(LogFolder, ChosenFromTheFolderVariables) {
  struct Row {
    std::map<std::string, std::string> vars;
    std::optional<fs::path> folder;
  };
  // LOCALAPPDATA wins over HOME whenever it is set, and APPDATA alone yields no folder.
  const Row rows[] = {
      {{{"LOCALAPPDATA", "/l"}, {"HOME", "/h"}}, fs::path("/l/KovConvert")},
      {{{"LOCALAPPDATA", ""}, {"HOME", "/h"}}, fs::path("KovConvert")},  // empty still counts as set
      {{{"HOME", "/h"}}, fs::path("/h/.local/state/kov-convert")},
      {{{"HOME", ""}}, std::nullopt},  // but an empty HOME names no folder
      {{{"APPDATA", "/a"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(kov::app::log_folder(env_of(r.vars)), r.folder);
}

TEST(LogFileLine, MillisecondsTruncatedThenBlankThenMessageUnchanged) {
  EXPECT_EQ(kov::app::log_file_line(kT, "Kov Convert started"), "1700000000123 Kov Convert started\n");
  EXPECT_EQ(kov::app::log_file_line(system_clock::time_point{}, "x"), "0 x\n");
  // A time 5 ms before the epoch prints 0 rather than a negative count.
  EXPECT_EQ(kov::app::log_file_line(system_clock::time_point{} - milliseconds(5), "before"), "0 before\n");
  // A newline inside the message is kept as is; one newline is added at the end.
  EXPECT_EQ(kov::app::log_file_line(system_clock::time_point{} + microseconds(999), "a\nb"), "0 a\nb\n");
  EXPECT_EQ(kov::app::log_file_line(kT, "héllo ✓"), "1700000000123 héllo ✓\n");
}

TEST(LogLine, AppendsToTheFileUnderHomeAndWritesTheBareMessageToStandardError) {
  ScratchDir home;
  int pipe_fds[2];
  // The pipe's write end is given as the error descriptor, so the test can read back what went
  // there.
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const auto t = target({{"HOME", home.path.string()}}, pipe_fds[1]);
  kov::app::write_log_line("first: one", t);
  kov::app::write_log_line("second: two\nmore", t);
  ::close(pipe_fds[1]);
  char buf[256];
  // The write end is closed first, so read returns what is buffered; both messages fit in 256
  // bytes.
  const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
  ::close(pipe_fds[0]);
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), "first: one\nsecond: two\nmore\n");

  const fs::path file = home.path / ".local/state/kov-convert/kovconvert.log";
  EXPECT_EQ(read_all(file), "1700000000123 first: one\n1700000000123 second: two\nmore\n");
  // The created file allows only owner read and write, which is 0600 under the all mask.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // Deleted while running: the next line creates it again.
  fs::remove(file);
  kov::app::write_log_line("third: three", t);
  EXPECT_EQ(read_all(file), "1700000000123 third: three\n");
}

TEST(LogLine, EmptyLocalAppDataIsARelativeFolderAndHomeIsIgnored) {
  ScratchDir cwd, home;
  const fs::path before = fs::current_path();
  fs::current_path(cwd.path);
  // An empty LOCALAPPDATA gives the relative folder KovConvert, resolved against the changed
  // working directory; HOME gets nothing.
  kov::app::write_log_line("x: y", target({{"LOCALAPPDATA", ""}, {"HOME", home.path.string()}}, -1));
  fs::current_path(before);
  EXPECT_EQ(read_all(cwd.path / "KovConvert/kovconvert.log"), "1700000000123 x: y\n");
  EXPECT_TRUE(fs::is_empty(home.path));
}

TEST(LogLine, NoFolderVariableOrUnwritableFolderLosesTheLineQuietly) {
  ScratchDir scratch;
  // With no folder variable, the call just returns, and there is nothing to check on disk.
  kov::app::write_log_line("x: y", target({}, -1));
  // HOME below a regular file: the folder cannot be created.
  std::ofstream(scratch.path / "file") << "x";
  // No folder can exist below a regular file, so the line has nowhere to go, and the file stays a
  // file.
  kov::app::write_log_line("x: y", target({{"HOME", (scratch.path / "file").string()}}, -1));
  EXPECT_TRUE(fs::is_regular_file(scratch.path / "file"));
}

// What another user could leave where the log goes, when a folder above it is open to them: the
// line is lost, nothing it points at changes, and the call never waits.
TEST(LogLine, PlantedEntriesGetNoLine) {
  ScratchDir scratch;
  const fs::path home = scratch.path / "home";
  const fs::path folder = home / ".local/state/kov-convert";
  const fs::path victim = scratch.path / "victim";
  struct Case {
    const char* what;
    std::function<void()> plant;
    bool needs_root = false;
  };
  const Case cases[] = {
      {"the log is a link to another file", [&] { fs::create_symlink(victim, folder / "kovconvert.log"); }},
      {"the log is a FIFO nobody reads", [&] { ASSERT_EQ(::mkfifo((folder / "kovconvert.log").c_str(), 0600), 0); }},
      {"the log is another user's file",
       [&] {
         std::ofstream(folder / "kovconvert.log") << "theirs\n";
         fs::permissions(folder / "kovconvert.log", fs::perms::all);
         ASSERT_EQ(::chown((folder / "kovconvert.log").c_str(), 65534, 65534), 0);
       },
       true},
      {"the folder is another user's",
       [&] {
         fs::permissions(folder, fs::perms::all);
         ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The ownership cases need chown to a different owner, so they run only as root.
    if (c.needs_root && ::geteuid() != 0) continue;
    // Each case starts from a fresh folder and a victim file that holds untouched.
    fs::remove_all(home);
    fs::create_directories(folder);
    std::ofstream(victim) << "untouched\n";
    c.plant();
    // Comparing the name count before and after shows that no entry was added beside the planted
    // one.
    const auto names_before = std::distance(fs::directory_iterator(folder), fs::directory_iterator());
    kov::app::write_log_line("x: y", target({{"HOME", home.string()}}, -1));
    EXPECT_EQ(read_all(victim), "untouched\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), names_before);
    // Only a planted regular file, the other user's log, has its content checked to be unchanged.
    if (fs::is_regular_file(fs::symlink_status(folder / "kovconvert.log"))) {
      EXPECT_EQ(read_all(folder / "kovconvert.log"), "theirs\n");
    }
  }
}

TEST(LogLine, ConcurrentCallersEachLeaveOneWholeLine) {
  ScratchDir home;
  const auto t = target({{"HOME", home.path.string()}}, -1);
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < kLines; ++k)
        kov::app::write_log_line("worker: " + std::to_string(i) + "-" + std::to_string(k) + std::string(100, 'x'), t);
    });
  for (auto& th : threads) th.join();
  std::ifstream in(home.path / ".local/state/kov-convert/kovconvert.log");
  std::set<std::string> seen;
  // Eight threads write 200 lines each; every line read back must be whole, with its prefix and
  // 100-x tail, and 1600 distinct lines show that none was lost or merged.
  for (std::string line; std::getline(in, line);) {
    ASSERT_TRUE(line.starts_with("1700000000123 worker: ")) << line;
    ASSERT_TRUE(line.ends_with(std::string(100, 'x'))) << line;
    seen.insert(line);
  }
  EXPECT_EQ(seen.size(), std::size_t{kThreads * kLines});
}

}  // namespace
