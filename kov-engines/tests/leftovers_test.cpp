// What an abruptly ended run leaves behind, and its removal at the next start: only what a run of
// this user made and can no longer finish, never anything else.
#include "kov/engines/leftovers.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "output/output_publishing.hpp"
#include "output/partials_record.hpp"
#include "test_support.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

using test::names_in;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A pid that no process has any more: a child that has ended and was reaped.
pid_t ended_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

// A run of the program in a child process: it keeps its record in `records`, makes a temporary
// output for each source (files, and one folder output), reports that on `ready`, then either
// waits to be killed or dies at once, without any cleanup, the way kill -9 ends the program.
enum class Run { DiesAbruptly, KeepsRunning };
pid_t start_run(const fs::path& records, const std::vector<fs::path>& sources, Run how, int ready) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  if (!record_partials_in(records)) ::_exit(2);
  std::vector<TempOutput> in_progress;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const OutputKind kind = i == 0 ? OutputKind::File : OutputKind::Folder;
    const Namer namer = suffixed_output_namer(sources[i], Format::Jpg, std::nullopt, std::nullopt);
    auto temp = create_temp_output(namer, kind);
    if (!temp) ::_exit(3);
    in_progress.push_back(std::move(*temp));
  }
  if (how == Run::KeepsRunning) {
    (void)!::write(ready, "r", 1);
    for (;;) ::pause();
  }
  ::raise(SIGKILL);
  ::_exit(4);
}

class Leftovers : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path records = tmp / "state/partials";
  fs::path photos = tmp / "Photos";
  fs::path temp_root = tmp / "tmp";
  void SetUp() override {
    fs::create_directories(photos);
    fs::create_directories(temp_root);
    write_file(photos / "a.heic", "a");
    write_file(photos / "b.heic", "b");
    ASSERT_EQ(::pipe(ready_), 0);
  }
  void TearDown() override {
    ::close(ready_[0]);
    ::close(ready_[1]);
  }
  int ready_[2] = {-1, -1};
};

TEST_F(Leftovers, TheTemporariesOfAKilledRunAreRemovedAndTheNextOutputTakesThePlainName) {
  const pid_t run = start_run(records, {photos / "a.heic", photos / "b.heic"}, Run::DiesAbruptly, ready_[1]);
  int status = 0;
  ::waitpid(run, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the run failed before it was killed";
  EXPECT_EQ(names_in(photos), (std::set<std::string>{"a.heic", "b.heic", ".a.jpg.kovpartial", ".b.jpg.kovpartial"}));
  EXPECT_EQ(names_in(records).size(), 1u);

  const LeftoversRemoved removed = remove_leftovers(records, temp_root);
  EXPECT_EQ(removed.partials, 2u);
  EXPECT_EQ(names_in(photos), (std::set<std::string>{"a.heic", "b.heic"}));
  EXPECT_TRUE(names_in(records).empty()) << "the record of an ended run is removed with its temporaries";
  const Namer namer = suffixed_output_namer(photos / "a.heic", Format::Jpg, std::nullopt, std::nullopt);
  EXPECT_EQ(namer(name_taken), photos / "a.jpg");
}

TEST_F(Leftovers, TheTemporariesOfARunningRunStay) {
  const pid_t run = start_run(records, {photos / "a.heic"}, Run::KeepsRunning, ready_[1]);
  char r;
  ASSERT_EQ(::read(ready_[0], &r, 1), 1);
  EXPECT_EQ(remove_leftovers(records, temp_root).partials, 0u);
  EXPECT_TRUE(fs::exists(photos / ".a.jpg.kovpartial"));
  ::kill(run, SIGKILL);
  ::waitpid(run, nullptr, 0);
  EXPECT_EQ(remove_leftovers(records, temp_root).partials, 1u);
  EXPECT_FALSE(fs::exists(photos / ".a.jpg.kovpartial"));
}

// The record names a path, but what stands there now is not what the run made: the user's own
// file of that name is never touched.
TEST_F(Leftovers, AFileThatReplacedARecordedTemporaryStays) {
  const pid_t run = start_run(records, {photos / "a.heic"}, Run::DiesAbruptly, ready_[1]);
  ::waitpid(run, nullptr, 0);
  write_file(photos / "mine", "the user's own");  // made while the temporary exists: another inode
  fs::rename(photos / "mine", photos / ".a.jpg.kovpartial");
  EXPECT_EQ(remove_leftovers(records, temp_root).partials, 0u);
  EXPECT_EQ(test::read_file(photos / ".a.jpg.kovpartial"), "the user's own");
}

// A published output or a removed temporary leaves the record at once.
TEST_F(Leftovers, FinishedTemporariesLeaveTheRecord) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (!record_partials_in(records)) ::_exit(2);
    const Namer namer = suffixed_output_namer(photos / "a.heic", Format::Jpg, std::nullopt, std::nullopt);
    auto published = create_temp_output(namer, OutputKind::File);
    auto dropped = create_temp_output(namer, OutputKind::File);
    if (!published || !dropped || names_in(records).size() != 1) ::_exit(3);
    if (!publish_output(*published, namer)) ::_exit(4);
    { const TempOutput discarded = std::move(*dropped); }
    // Nothing in progress: no record at all.
    ::_exit(names_in(records).empty() ? 0 : 5);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(names_in(photos), (std::set<std::string>{"a.heic", "b.heic", "a.jpg"}));
}

TEST_F(Leftovers, WorkFoldersOfEndedProcessesOfThisUserAreRemoved) {
  const pid_t ended = ended_pid();
  const auto dir = [&](const std::string& name, mode_t mode) {
    fs::create_directories(temp_root / name / "inner");
    write_file(temp_root / name / "inner/scratch.wav", "x");
    ::chmod((temp_root / name).c_str(), mode);
  };
  const std::string e = std::to_string(ended);
  dir("kov-" + e + "-0", 0700);                           // removed
  dir("kov-" + e + "-17", 0700);                          // removed
  dir("kov-1-0", 0700);                                   // pid 1 is alive
  dir("kov-" + std::to_string(::getpid()) + "-3", 0700);  // this process's own
  dir("kov-" + e + "-1", 0755);                           // not made by the program
  dir("kov-update-" + e + "-Ab12Cd", 0700);               // the updater's, needed after the end
  dir("kov-" + e + "-x", 0700);                           // not the program's name
  write_file(temp_root / ("kov-" + e + "-5"), "a file");  // not a folder
  fs::create_directory_symlink(temp_root / ("kov-" + e + "-17"), temp_root / ("kov-" + e + "-9"));

  const LeftoversRemoved removed = remove_leftovers(records, temp_root);
  EXPECT_EQ(removed.work_dirs, 2u);
  EXPECT_EQ(names_in(temp_root), (std::set<std::string>{"kov-1-0", "kov-" + std::to_string(::getpid()) + "-3",
                                                        "kov-" + e + "-1", "kov-update-" + e + "-Ab12Cd",
                                                        "kov-" + e + "-x", "kov-" + e + "-5", "kov-" + e + "-9"}));
}

// Another user's leftovers are never touched, whatever their names say.
TEST_F(Leftovers, AnotherUsersLeftoversStay) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of another user";
  const pid_t run = start_run(records, {photos / "a.heic"}, Run::DiesAbruptly, ready_[1]);
  ::waitpid(run, nullptr, 0);
  ASSERT_EQ(::lchown((photos / ".a.jpg.kovpartial").c_str(), 65534, 65534), 0);
  const std::string work = "kov-" + std::to_string(ended_pid()) + "-0";
  fs::create_directory(temp_root / work);
  ::chmod((temp_root / work).c_str(), 0700);
  ASSERT_EQ(::chown((temp_root / work).c_str(), 65534, 65534), 0);

  const LeftoversRemoved removed = remove_leftovers(records, temp_root);
  EXPECT_EQ(removed.partials, 0u);
  EXPECT_EQ(removed.work_dirs, 0u);
  EXPECT_TRUE(fs::exists(photos / ".a.jpg.kovpartial"));
  EXPECT_TRUE(fs::exists(temp_root / work));
}

TEST(ProcessStartTicks, NameOneProcess) {
  const auto mine = process_start_ticks(::getpid());
  ASSERT_TRUE(mine.has_value());
  EXPECT_EQ(process_start_ticks(::getpid()), mine);
  EXPECT_FALSE(process_start_ticks(ended_pid()).has_value());
  EXPECT_EQ(partials_record_name(123, 456), "partials-123-456");
}

}  // namespace
}  // namespace kov::engines
