/*
 * Checks that open_in_browser finds xdg-open on PATH, starts it detached in a session of its own
 * with the address as its one argument, returns without waiting for it, searches only absolute
 * PATH entries, and reports failure when no xdg-open is found. Each test puts an executable shell
 * script named xdg-open in a scratch folder and points PATH at that folder. When run, the script
 * records its argument count, its first argument, and its parent and session ids in a file. The
 * test polls for that file.
 */
#include "kov/desktop/open_in_browser.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace kov::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// mkdtemp makes a uniquely named folder with mode 0700, so parallel runs never share a record
// file; the destructor removes the whole tree.
struct ScratchDir {
  fs::path path;
  ScratchDir() {
    char tmpl[] = "/tmp/kov-browser-test-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~ScratchDir() { fs::remove_all(path); }
};

// PATH for one test, put back afterwards.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value) : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    ::setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

// Returns nullopt when the file cannot be opened, which wait_for takes as not written yet.
std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A stand-in for xdg-open that writes its arguments, its parent and its session, then lingers.
void write_stub(const fs::path& dir, const fs::path& record) {
  fs::create_directories(dir);
  // The record is written to a .tmp file and then moved into place, so a reader sees either
  // nothing or the whole content; fields 4 and 6 of /proc/$$/stat are the parent pid and the
  // session id.
  std::ofstream(dir / "xdg-open") << "#!/bin/sh\n"
                                     "{ printf '%s\\n' \"$#\" \"$1\"; cut -d' ' -f4,6 /proc/$$/stat; } > '" +
                                         record.string() +
                                         ".tmp'\n"
                                         "mv '" +
                                         record.string() + ".tmp' '" + record.string() +
                                         "'\n"
                                         "sleep 3\n";
  // Without the owner's execute bit the search could not run the script.
  fs::permissions(dir / "xdg-open", fs::perms::owner_all);
}

// Polls 200 times at 25 ms, about 5 s in all, before giving up.
std::optional<std::string> wait_for(const fs::path& file) {
  for (int i = 0; i < 200; ++i) {
    if (auto content = read_file(file)) return content;
    std::this_thread::sleep_for(25ms);
  }
  return std::nullopt;
}

class OpenInBrowser : public ::testing::Test {
 protected:
  ScratchDir scratch;
  // Initialised after scratch because members are built in declaration order.
  fs::path record = scratch.path / "record";
};

TEST_F(OpenInBrowser, StartsXdgOpenDetachedWithTheAddressAsOneArgument) {
  write_stub(scratch.path / "bin", record);
  ScopedPath path((scratch.path / "bin").string() + ":/usr/bin:/bin");
  // Quotes, $(...), ; and & would split the address or run a command if a shell parsed it; the
  // test expects exactly one argument equal to the address.
  const std::string address = "https://h.example/v1/kov/auth/google/start?a=1&b='x' $(touch /tmp/no);\"q\"";

  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(open_in_browser(address));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);  // the stub sleeps 3 s: not waited for

  const auto content = wait_for(record);
  ASSERT_TRUE(content.has_value());
  std::istringstream lines(*content);
  std::string count, argument;
  long parent = 0, session = 0;
  std::getline(lines, count);
  std::getline(lines, argument);
  lines >> parent >> session;
  EXPECT_EQ(count, "1");
  EXPECT_EQ(argument, address);
  EXPECT_NE(parent, static_cast<long>(::getpid()));    // not our child: nothing to reap later
  EXPECT_NE(session, static_cast<long>(::getsid(0)));  // a session of its own
  errno = 0;
  // errno is cleared first, so ECHILD can only come from this call; it means the test process has
  // no child left to reap.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(OpenInBrowser, OnlyAbsolutePathEntriesAreSearched) {
  write_stub(scratch.path / "rel", record);
  const auto cwd = fs::current_path();
  // The current folder is changed so that "rel", the empty entry and "." would all lead to the
  // script if relative entries were searched; the folder is restored before any check.
  fs::current_path(scratch.path);
  ScopedPath path("rel::.");
  const bool opened = open_in_browser("https://h.example/");
  fs::current_path(cwd);
  EXPECT_FALSE(opened);
  // Gives a wrongly started script time to write its record, so a missing record means nothing
  // ran.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(fs::exists(record));
}

TEST_F(OpenInBrowser, NoXdgOpenIsAFailure) {
  fs::create_directories(scratch.path / "empty");
  ScopedPath path((scratch.path / "empty").string());
  EXPECT_FALSE(open_in_browser("https://h.example/"));
}

}  // namespace
}  // namespace kov::desktop
