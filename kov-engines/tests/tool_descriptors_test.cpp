// What a tool holds when it starts: its standard streams, and descriptor 3 when one is handed to it.
// Never a descriptor the program holds without close-on-exec (one it was started with, or one
// another thread or library opened so), which would keep a file or a pipe of ours open in the tool.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>
#include <string>

#include "engine_run.hpp"
#include "fake_tools.hpp"
#include "kov/engines/tool_run.hpp"
#include "kov/engines/unique_fd.hpp"
#include "media_fixtures.hpp"
#include "output/output_target.hpp"
#include "test_support.hpp"

namespace kov::engines {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The program as a launcher leaves it: a file and both ends of a pipe open without close-on-exec,
// at numbers well above the ones a tool is given.
class StrayDescriptors {
 public:
  StrayDescriptors() {
    int pipe_ends[2];
    EXPECT_EQ(::pipe(pipe_ends), 0);
    const int file = ::open("/dev/null", O_RDONLY);
    EXPECT_GE(file, 0);
    const int from[] = {file, pipe_ends[0], pipe_ends[1]};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(::dup2(from[i], kFirst + i), kFirst + i);
      ::close(from[i]);
      fds_[i] = UniqueFd(kFirst + i);
    }
  }
  static constexpr int kFirst = 47;

 private:
  UniqueFd fds_[3];
};

// The descriptors in "ls -l /proc/self/fd" lines and where they lead, without the one ls reads the
// folder through.
std::map<int, std::string> listed_descriptors(const std::string& listing) {
  std::map<int, std::string> fds;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    const auto arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    const auto space = line.rfind(' ', arrow - 1);
    const std::string target = line.substr(arrow + 4);
    if (target.starts_with("/proc/")) continue;
    fds[std::stoi(line.substr(space + 1, arrow - space - 1))] = target;
  }
  return fds;
}

std::set<int> numbers_of(const std::map<int, std::string>& fds) {
  std::set<int> numbers;
  for (const auto& [fd, target] : fds) numbers.insert(fd);
  return numbers;
}

TEST(ToolDescriptors, AToolHoldsOnlyItsStreamsAndTheHandedFile) {
  TempDir tmp;
  const StrayDescriptors stray;
  const fs::path lister = test::write_script(tmp / "lister", "exec ls -l /proc/self/fd\n");
  const fs::path handed = tmp / "handed";
  test::write_file(handed, "");
  const UniqueFd handed_fd(::open(handed.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(handed_fd.is_open());
  struct Case {
    const char* name;
    int fd3;
    std::set<int> expected;
  };
  const Case cases[] = {
      {"nothing handed", -1, {0, 1, 2}},
      {"a file handed at 3", handed_fd.get(), {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string listing;
    const auto ran = run_tool(
        {.program = lister, .fd3 = c.fd3, .on_stdout = [&](std::string_view line) { (listing += line) += '\n'; }});
    ASSERT_TRUE(ran.has_value() && ran->success);
    const auto fds = listed_descriptors(listing);
    EXPECT_EQ(numbers_of(fds), c.expected) << listing;
    if (c.fd3 >= 0) {
      EXPECT_EQ(fds.at(3), handed.string());
    }
  }
}

// Through a whole job: the ffmpeg of a conversion, a wrapper that lists what it holds and then runs
// the real one.
TEST(ToolDescriptors, AToolStartedByAJobHoldsNothingElse) {
  TempDir tmp;
  ASSERT_TRUE(test::make_clip(tmp / "tone.wav", test::sound(0.5)));
  const StrayDescriptors stray;
  const test::FakeTools tools;
  const fs::path listing = tmp / "listing";
  tools.install("ffmpeg", "ls -l /proc/self/fd >> '" + listing.string() + "'\nexec /usr/bin/ffmpeg \"$@\"");
  tools.link_real("ffprobe");
  const auto done = test::run_engine_on(tools.dirs(), tmp / "tone.wav", core::Format::Wav,
                                        core::act::Convert{core::Format::Mp3}, tmp / "out.mp3", CancelFlag{});
  ASSERT_TRUE(done.has_value()) << done.error().display();
  const auto fds = numbers_of(listed_descriptors(test::read_file(listing)));
  ASSERT_FALSE(fds.empty());
  for (const int fd : fds) EXPECT_LE(fd, 3) << test::read_file(listing);
}

}  // namespace
}  // namespace kov::engines
