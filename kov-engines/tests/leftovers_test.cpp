// What an abruptly ended run leaves behind, and its removal at the next start: only what a run of
// this user made and can no longer finish, never anything else.
#include "kov/engines/leftovers.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "kov/engines/work_dir.hpp"
#include "output/output_publishing.hpp"
#include "output/partials_record.hpp"
#include "output/process_mark.hpp"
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

// A private folder in the temporary folder, as a run of the program leaves it: with mode 0700
// unless told otherwise, some scratch inside, the run's mark when it has one, and last changed
// `age` ago.
void private_folder(const fs::path& path, std::optional<ProcessMark> mark, mode_t mode = 0700,
                    std::chrono::hours age = std::chrono::hours(0)) {
  fs::create_directories(path / "inner");
  write_file(path / "inner/scratch.wav", "x");
  if (mark) write_file(path / ".kov-process", process_mark_text(*mark) + "\n");
  ::chmod(path.c_str(), mode);
  const auto then = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - age);
  const timespec times[2] = {{then, 0}, {then, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

TEST_F(Leftovers, PrivateFoldersOfEndedRunsOfThisUserAreRemoved) {
  const auto own = this_process_mark();
  ASSERT_TRUE(own.has_value());
  const std::string e = std::to_string(ended_pid());
  const std::string me = std::to_string(::getpid());
  const ProcessMark ended{12345, own->pid_namespace};
  const ProcessMark elsewhere{12345, own->pid_namespace + 1};  // a run in another PID namespace
  const ProcessMark init{process_start_ticks(1).value_or(0), own->pid_namespace};
  const auto two_days = std::chrono::hours(48);
  struct Case {
    std::string name;
    std::optional<ProcessMark> mark;
    mode_t mode = 0700;
    std::chrono::hours age = std::chrono::hours(0);
    bool removed;
  };
  const Case cases[] = {
      {"kov-" + e + "-a1B2c3", ended, 0700, {}, true},
      {"kov-update-" + e + "-Ab12Cd", ended, 0700, {}, true},
      {"kov-editor-" + e, ended, 0700, {}, true},
      {"kov-editor-" + e + "-Xy12Zz", ended, 0700, {}, true},
      {"kov-1-q1W2e3", init, 0700, {}, false},           // pid 1 still runs
      {"kov-" + me + "-Zz99Yy", *own, 0700, {}, false},  // this run's own
      {"kov-editor-" + me, *own, 0700, two_days, false},
      {"kov-" + me + "-0", ProcessMark{own->start_ticks + 1, own->pid_namespace}, 0700, {}, true},  // a reused pid
      {"kov-" + e + "-Rr44Tt", elsewhere, 0700, {}, false},  // cannot be told: kept for a day
      {"kov-update-" + e + "-Rr44Tt", elsewhere, 0700, two_days, true},
      {"kov-" + e + "-0", std::nullopt, 0700, {}, false},  // no mark: kept for a day
      {"kov-" + e + "-17", std::nullopt, 0700, two_days, true},
      {"kov-" + e + "-1", ended, 0755, {}, false},         // not made by the program
      {"kov-" + e + "-x!", ended, 0700, two_days, false},  // not the program's name
      {"kov-" + e, ended, 0700, two_days, false},
      {"kov-editor-x" + e, ended, 0700, two_days, false},
  };
  std::set<std::string> kept;
  for (const Case& c : cases) {
    private_folder(temp_root / c.name, c.mark, c.mode, c.age);
    if (!c.removed) kept.insert(c.name);
  }
  write_file(temp_root / ("kov-" + e + "-5"), "a file");  // not a folder
  fs::create_directory_symlink(temp_root / ("kov-" + e + "-a1B2c3"), temp_root / ("kov-" + e + "-9"));
  kept.insert({"kov-" + e + "-5", "kov-" + e + "-9"});

  const LeftoversRemoved removed = remove_leftovers(records, temp_root);
  EXPECT_EQ(names_in(temp_root), kept);
  EXPECT_EQ(removed.work_dirs, std::size(cases) - (kept.size() - 2));
}

// An instance of the program in another PID namespace (a container or sandbox sharing the
// temporary folder) has a pid that means nothing here: its work folder stays while it runs.
TEST_F(Leftovers, AWorkFolderOfARunInAnotherPidNamespaceStays) {
  // A pid no process has here, which the other run gets in its own namespace.
  pid_t pid = 20000;
  while (fs::exists("/proc/" + std::to_string(pid))) ++pid;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t outer = ::fork();
  if (outer == 0) {
    // The other run: the first process of a new PID namespace with its own /proc, which starts the
    // run itself with the chosen pid.
    if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) ::_exit(77);
    if (::fork() != 0) {
      ::wait(nullptr);
      ::_exit(0);
    }
    // The namespace's first process: when the test ends the process above, this one and so the
    // whole namespace go with it. (The test ends it only once the run is ready.)
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) ::_exit(1);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
      ::_exit(77);
    write_file("/proc/sys/kernel/ns_last_pid", std::to_string(pid - 1));
    if (::fork() != 0) {
      ::wait(nullptr);
      ::_exit(0);
    }
    auto work = make_work_dir(temp_root);
    (void)!::write(ready[1], work ? "r" : "f", 1);
    for (;;) ::pause();
  }
  // The other run ends with the test, however the test ends: a check that fails must not leave it
  // holding the test's output open.
  struct EndsWithTheTest {
    pid_t pid;
    ~EndsWithTheTest() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } other_run{outer};
  ::close(ready[1]);
  char r = 0;
  const bool started = ::read(ready[0], &r, 1) == 1;
  ::close(ready[0]);
  if (!started) GTEST_SKIP() << "PID namespaces are not available here (needs CAP_SYS_ADMIN)";
  ASSERT_EQ(r, 'r');
  const auto names = names_in(temp_root);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names.begin()->starts_with("kov-" + std::to_string(pid) + "-")) << *names.begin();

  EXPECT_EQ(remove_leftovers(records, temp_root).work_dirs, 0u);
  EXPECT_EQ(names_in(temp_root), names);
}

// Another user's leftovers are never touched, whatever their names say.
TEST_F(Leftovers, AnotherUsersLeftoversStay) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of another user";
  const pid_t run = start_run(records, {photos / "a.heic"}, Run::DiesAbruptly, ready_[1]);
  ::waitpid(run, nullptr, 0);
  ASSERT_EQ(::lchown((photos / ".a.jpg.kovpartial").c_str(), 65534, 65534), 0);
  const std::string work = "kov-" + std::to_string(ended_pid()) + "-0";
  private_folder(temp_root / work, ProcessMark{12345, this_process_mark().value().pid_namespace});
  ASSERT_EQ(::chown((temp_root / work).c_str(), 65534, 65534), 0);

  const LeftoversRemoved removed = remove_leftovers(records, temp_root);
  EXPECT_EQ(removed.partials, 0u);
  EXPECT_EQ(removed.work_dirs, 0u);
  EXPECT_TRUE(fs::exists(photos / ".a.jpg.kovpartial"));
  EXPECT_TRUE(fs::exists(temp_root / work));
}

// Records are kept and swept only in a folder of this user's reached without a link: a "partials"
// link planted in the state folder leads nowhere, and what it points at keeps its mode and files.
TEST_F(Leftovers, APartialsLinkIsNeverFollowed) {
  const fs::path elsewhere = tmp / "elsewhere";
  fs::create_directories(elsewhere);
  ASSERT_EQ(::chmod(elsewhere.c_str(), 0755), 0);
  // What an ended run's record looks like: the old code swept it away through the link.
  const std::string stale =
      "partials-" + std::to_string(ended_pid()) + "-1-" + std::to_string(this_process_mark().value().pid_namespace);
  write_file(elsewhere / stale, "");
  fs::create_directories(records.parent_path());
  fs::create_directory_symlink(elsewhere, records);

  const pid_t child = ::fork();
  if (child == 0) ::_exit(record_partials_in(records) ? 1 : 0);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "kept a record through the link";
  EXPECT_EQ(remove_leftovers(records, temp_root).partials, 0u);
  struct stat st {};
  ASSERT_EQ(::stat(elsewhere.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(names_in(elsewhere), std::set<std::string>{stale});
}

TEST(ProcessMarks, NameOneProcess) {
  const auto mine = process_start_ticks(::getpid());
  ASSERT_TRUE(mine.has_value());
  EXPECT_EQ(process_start_ticks(::getpid()), mine);
  EXPECT_FALSE(process_start_ticks(ended_pid()).has_value());
  const auto own = this_process_mark();
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(own->start_ticks, *mine);
  EXPECT_EQ(process_fate(::getpid(), *own), ProcessFate::Running);
  EXPECT_EQ(process_fate(ended_pid(), *own), ProcessFate::Ended);
  EXPECT_EQ(process_fate(::getpid(), ProcessMark{*mine, own->pid_namespace + 1}), ProcessFate::Unknown);
  EXPECT_EQ(parse_process_mark(process_mark_text(*own) + "\n"), own);
  for (const char* bad : {"", "12", "12 ", " 12 3", "12 3 4", "12 x", "-1 3"})
    EXPECT_FALSE(parse_process_mark(bad)) << bad;
  EXPECT_EQ(partials_record_name(123, ProcessMark{456, 789}), "partials-123-456-789");
}

}  // namespace
}  // namespace kov::engines
