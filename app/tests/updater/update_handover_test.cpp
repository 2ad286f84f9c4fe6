#include "updater/update_handover.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <regex>

#include "updater_test_support.hpp"

extern char** environ;

namespace kov::app {
namespace {

namespace fs = std::filesystem;
using test::ended_program;
using test::eventually;
using test::read_file;
using test::write_script;

// A stand-in for the running program: a child that lives until the test ends it, and alone holds the
// write end of its end's pipe, as the program does.
pid_t start_program_stand_in(std::optional<ProgramEnd>& end) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
  end.emplace(engines::UniqueFd(ends[0]));
  const engines::UniqueFd write_end(ends[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 9);
  const char* argv[] = {"sleep", "300", nullptr};
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "sleep", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Paths the shell must never read as code: quotes, a command substitution, a backquote, blanks.
class HandoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = dir / "it's \"a\" $(touch injected) `touch injected` folder";
    fs::create_directories(folder);
    sequence = folder / "sequence";
    // The setup program notes its arguments, its session, where its input comes from and whether
    // a descriptor or the console key of the program leaked into it.
    setup = write_script(folder / "KovConvert-Setup-0.2.0",
                         "for a in \"$@\"; do printf 'setup %s\\n' \"$a\" >> \"$SEQ\"; done\n"
                         "cut -d' ' -f6 /proc/$$/stat > \"$SEQ.sid\"\n"
                         "readlink /proc/$$/fd/0 > \"$SEQ.stdin\"\n"
                         "[ -e /proc/$$/fd/57 ] && echo leaked > \"$SEQ.leak\"\n"
                         "[ -e /proc/$$/fd/3 ] && echo leaked > \"$SEQ.log-leak\"\n"
                         "[ -e /proc/$$/fd/4 ] && echo leaked > \"$SEQ.end-leak\"\n"
                         "[ -n \"${KOV_CONSOLE_KEY+set}\" ] && echo leaked > \"$SEQ.key\"\n"
                         "exit 3\n");
    program = write_script(folder / "kov_convert", "echo \"program $#\" >> \"$SEQ\"\n");
    ::setenv("SEQ", sequence.c_str(), 1);
  }
  void TearDown() override {
    if (stand_in > 0) {
      ::kill(stand_in, SIGKILL);
      ::waitpid(stand_in, nullptr, 0);
    }
  }

  test::TempDir dir;
  fs::path folder, sequence, setup, program;
  pid_t stand_in = -1;
};

TEST_F(HandoverTest, WaitsForTheProgramThenInstallsLogsAndRestarts) {
  std::optional<ProgramEnd> end;
  stand_in = start_program_stand_in(end);
  ASSERT_GT(stand_in, 0);
  const fs::path log = folder / "not yet made" / "kovconvert.log";
  // A descriptor without close-on-exec, as a library might leave one.
  const int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_EQ(::dup2(leaky, 57), 57);
  ::setenv("KOV_CONSOLE_KEY", "kovk_ana_s3cret", 1);
  auto started = start_handover({end->watch(), setup, log, program});
  ::unsetenv("KOV_CONSOLE_KEY");
  ::close(57);
  ::close(leaky);
  ASSERT_TRUE(started) << started.error().display();

  // While the program runs nothing is installed.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_FALSE(fs::exists(sequence));

  // Ended but not yet reaped by its parent counts as ended.
  test::write_file(sequence, "program ended\n");
  ::kill(stand_in, SIGTERM);
  ASSERT_TRUE(eventually([&] { return read_file(sequence).find("program 0") != std::string::npos; }));
  EXPECT_EQ(read_file(sequence), "program ended\nsetup /S\nprogram 0\n");

  const std::string line = read_file(log);
  EXPECT_TRUE(std::regex_match(line, std::regex("[0-9]{13} update: installer exited 3\n"))) << line;
  const auto now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  EXPECT_LT(std::abs(std::stoll(line) - now_ms), 60'000);

  EXPECT_NE(std::stol(read_file(fs::path(sequence.string() + ".sid"))), static_cast<long>(::getsid(0)));
  EXPECT_EQ(read_file(fs::path(sequence.string() + ".stdin")), "/dev/null\n");
  EXPECT_FALSE(fs::exists(sequence.string() + ".leak"));
  EXPECT_FALSE(fs::exists(sequence.string() + ".log-leak"));
  EXPECT_FALSE(fs::exists(sequence.string() + ".end-leak"));
  EXPECT_FALSE(fs::exists(sequence.string() + ".key"));
  EXPECT_FALSE(fs::exists(folder / "injected"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "injected"));
}

TEST_F(HandoverTest, AnEmptyLogPathWritesNoLine) {
  auto started = start_handover({ended_program().watch(), setup, {}, program});
  ASSERT_TRUE(started);
  ASSERT_TRUE(eventually([&] { return read_file(sequence).find("program 0") != std::string::npos; }));
  EXPECT_EQ(read_file(sequence), "setup /S\nprogram 0\n");
  EXPECT_EQ(test::names_in(folder).count("kovconvert.log"), 0u);
}

TEST_F(HandoverTest, AFailingSetupProgramIsLoggedAndTheProgramStillRestarts) {
  const fs::path log = folder / "kovconvert.log";
  test::write_file(log, "1 earlier line\n");
  auto started = start_handover({ended_program().watch(), folder / "missing-setup", log, program});
  ASSERT_TRUE(started);
  ASSERT_TRUE(eventually([&] { return read_file(sequence) == "program 0\n"; }));
  const std::string text = read_file(log);
  EXPECT_TRUE(std::regex_match(text, std::regex("1 earlier line\n[0-9]+ update: installer exited 127\n"))) << text;
}

// Whatever stands under the log's name that is not a regular file of this user's gets no line, and
// the update goes on.
TEST_F(HandoverTest, ALogThatIsALinkOrAFifoGetsNoLineAndTheProgramStillRestarts) {
  const fs::path log = folder / "kovconvert.log";
  const fs::path victim = folder / "victim";
  test::write_file(victim, "untouched\n");
  struct Planted {
    const char* name;
    std::function<void()> plant;
  };
  const Planted cases[] = {
      {"a link to another file", [&] { fs::create_symlink(victim, log); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log);
    fs::remove(sequence);
    c.plant();
    auto started = start_handover({ended_program().watch(), setup, log, program});
    ASSERT_TRUE(started);
    ASSERT_TRUE(eventually([&] { return read_file(sequence).find("program 0") != std::string::npos; }));
    EXPECT_EQ(read_file(sequence), "setup /S\nprogram 0\n");
    EXPECT_EQ(read_file(victim), "untouched\n");
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(log)));
  }
}

TEST(RunningExecutable, IsThisTestProgram) {
  auto exe = running_executable();
  ASSERT_TRUE(exe);
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_EQ(exe->filename(), "kov_updater_tests");
}

}  // namespace
}  // namespace kov::app
