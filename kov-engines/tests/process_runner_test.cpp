#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "forked_check.hpp"
#include "kov/engines/child_environment.hpp"
#include "kov/engines/tool_run.hpp"
#include "kov/engines/whole_file.hpp"
#include "output/output_target.hpp"
#include "runners/line_reader.hpp"
#include "test_support.hpp"

namespace kov::engines {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Collects the pieces a callback receives; callbacks run on reader threads.
struct Pieces {
  std::mutex mutex;  // guards `got`; taken alone
  std::vector<std::string> got;
  LineFn fn() {
    return [this](std::string_view piece) {
      std::lock_guard lock(mutex);
      got.emplace_back(piece);
    };
  }
};

const LineFn kIgnore = [](std::string_view) {};

class ProcessRunnerTest : public ::testing::Test {
 protected:
  TempDir tmp;

  fs::path script(const std::string& name, const std::string& body) { return test::write_script(tmp / name, body); }

  [[nodiscard]] std::expected<ToolOutput, EngineError> run(const fs::path& program,
                                                           const std::vector<std::string>& args = {},
                                                           const CancelFlag& cancel = CancelFlag{}) {
    return run_tool({.program = program, .args = args, .cancel = cancel, .on_stdout = out.fn(), .on_stderr = err.fn()});
  }

  Pieces out;
  Pieces err;
};

// True once the process is gone or a zombie (killed, only not yet reaped by its new parent).
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = content.rfind(')');
  return close != std::string::npos && close + 2 < content.size() && content[close + 2] == 'Z';
}

bool wait_gone(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    if (process_gone(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST_F(ProcessRunnerTest, SplitsOutputAtLfAndCrWithoutEmptyPieces) {
  const auto r = run(script("t", "printf 'a\\r\\nb\\n\\nc'\nprintf 'one\\rtwo\\r\\n\\r\\nthree\\n' >&2\n"));
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_TRUE(r->success);
  EXPECT_EQ(out.got, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(err.got, (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(r->stderr_tail, err.got);
}

// A tool that never ends a line (a binary dump, a runaway progress meter) costs the reader no more
// than one piece's worth: the rest of the line is dropped, and the next line comes whole.
TEST_F(ProcessRunnerTest, AnEndlessLineIsCutAndTheNextOneStillArrives) {
  const auto r = run(script("t",
                            "head -c 3000000 /dev/zero | tr '\\0' x >&2\necho >&2\necho after >&2\n"
                            "head -c 100000 /dev/zero | tr '\\0' y\n"));
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(err.got, (std::vector<std::string>{std::string(detail::kMaxPieceLength, 'x'), "after"}));
  EXPECT_EQ(out.got, std::vector<std::string>{std::string(detail::kMaxPieceLength, 'y')});
}

TEST_F(ProcessRunnerTest, InvalidUtf8BecomesReplacementCharacters) {
  const auto r = run(script("t", "printf 'x\\377y\\n'\nprintf 'caf\\303\\251 \\303\\n' >&2\n"));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(out.got, std::vector<std::string>{"x\xEF\xBF\xBDy"});
  EXPECT_EQ(err.got, std::vector<std::string>{"caf\xC3\xA9 \xEF\xBF\xBD"});
}

TEST_F(ProcessRunnerTest, StderrTailKeepsTheLastTwentyPieces) {
  const auto r = run(script("t", "i=1; while [ $i -le 25 ]; do echo \"line $i\" >&2; i=$((i+1)); done\n"));
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->stderr_tail.size(), 20u);
  EXPECT_EQ(r->stderr_tail.front(), "line 6");
  EXPECT_EQ(r->stderr_tail.back(), "line 25");
  EXPECT_EQ(err.got.size(), 25u);
}

TEST_F(ProcessRunnerTest, LongOutputOnBothStreamsIsDrainedWhileTheChildRuns) {
  // Far more than a pipe holds on both streams: a runner that read one stream after the other
  // would deadlock here.
  const auto r =
      run(script("t", "i=0; while [ $i -lt 20000 ]; do echo \"out $i\"; echo \"err $i\" >&2; i=$((i+1)); done\n"));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(out.got.size(), 20000u);
  EXPECT_EQ(err.got.size(), 20000u);
  EXPECT_EQ(out.got.back(), "out 19999");
  EXPECT_EQ(r->stderr_tail.back(), "err 19999");
}

TEST_F(ProcessRunnerTest, ExitStatusDecidesSuccess) {
  struct Case {
    const char* body;
    bool success;
  };
  const Case cases[] = {
      {"exit 0\n", true},
      {"exit 3\n", false},
      {"kill -9 $$\n", false},
      {"cat\n", true},  // stdin is /dev/null: cat sees end of file at once instead of waiting
  };
  for (const auto& c : cases) {
    const auto r = run(script("t", c.body));
    ASSERT_TRUE(r.has_value()) << c.body;
    EXPECT_EQ(r->success, c.success) << c.body;
    EXPECT_TRUE(r->stderr_tail.empty()) << c.body;
  }
}

TEST_F(ProcessRunnerTest, ArgumentsArriveAsTheirOwnBytes) {
  const fs::path dump = tmp / "args";
  const std::vector<std::string> args = {"two words", "caf\xE9.png", "", "$HOME;`x`", dump.string()};
  const auto r =
      run(script("t", "for a in \"$1\" \"$2\" \"$3\" \"$4\"; do printf '%s|' \"$a\"; done > \"$5\"\n"), args);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->success);
  EXPECT_EQ(read_file(dump), "two words|caf\xE9.png||$HOME;`x`|");
}

// The console key signs the user in; no tool is given it. The rest of the environment passes on.
TEST_F(ProcessRunnerTest, AToolNeverSeesTheConsoleKey) {
  const test::ScopedEnv key("KOV_CONSOLE_KEY", "kovk_ana_s3cret");
  const test::ScopedEnv other("KOV_CONSOLE_URL", "http://127.0.0.1:9");
  const auto r = run(script("t",
                            "echo \"key=${KOV_CONSOLE_KEY-none}\"\necho \"url=$KOV_CONSOLE_URL\"\n"
                            "grep -c kovk_ana /proc/$$/environ || true\n"));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(out.got, (std::vector<std::string>{"key=none", "url=http://127.0.0.1:9", "0"}));
}

// At the program's edge the key leaves the process environment, so that nothing started by anyone
// (a browser, a file manager, a web view's helper) inherits it; the program still reads it through
// the lookup. Run in a child: it changes the process environment.
TEST(SecretsAtTheEdge, TheKeyStaysInTheLookupAndLeavesTheProcess) {
  struct Case {
    const char* what;
    std::optional<std::string> key;
  };
  const Case cases[] = {{"set", "kovk_ana_s3cret"}, {"set empty", ""}, {"not set", std::nullopt}};
  for (const auto& c : cases) {
    const auto failure = test::in_forked_child([] { return true; },
                                               [&c]() -> std::string {
                                                 if (c.key)
                                                   ::setenv("KOV_CONSOLE_KEY", c.key->c_str(), 1);
                                                 else
                                                   ::unsetenv("KOV_CONSOLE_KEY");
                                                 ::setenv("KOV_CONSOLE_URL", "http://127.0.0.1:9", 1);
                                                 const EnvLookup lookup = withdraw_secrets_from_environment();
                                                 if (std::getenv("KOV_CONSOLE_KEY") != nullptr)
                                                   return "the key is still in the process";
                                                 if (std::system("test -z \"${KOV_CONSOLE_KEY+set}\"") != 0)
                                                   return "a started program inherits the key";
                                                 if (lookup("KOV_CONSOLE_KEY") != c.key)
                                                   return "the lookup lost the key";
                                                 if (lookup("KOV_CONSOLE_URL") != "http://127.0.0.1:9")
                                                   return "the lookup lost the rest";
                                                 ::setenv("KOV_TOOLS_DIR", "/later", 1);
                                                 if (lookup("KOV_TOOLS_DIR") != "/later")
                                                   return "the lookup does not see later changes";
                                                 return "";
                                               });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(*failure, "") << c.what;
  }
}

// A file of ours handed to a tool: at descriptor 3, which the tool opens as /dev/fd/3 (and so
// reaches the open file, whatever its name now leads to), or as its standard output.
TEST_F(ProcessRunnerTest, AHandedFileIsWhereTheToolWrites) {
  const fs::path file = tmp / "out";
  write_file(file, "old contents that are longer");
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  fs::rename(file, tmp / "moved");
  fs::create_symlink(tmp / "elsewhere", file);
  const fs::path program = script("t", "echo \"$1\" > \"$2\"\necho on-stdout\n");
  const OutputTarget target = OutputTarget::open_file(fd);

  const auto at3 = run_tool({.program = program,
                             .args = {"through fd 3", target.tool_path_arg()},
                             .fd3 = target.handed_fd(),
                             .on_stdout = out.fn(),
                             .on_stderr = err.fn()});
  ASSERT_TRUE(at3.has_value() && at3->success);
  EXPECT_EQ(read_file(tmp / "moved"), "through fd 3\n");
  EXPECT_EQ(out.got, std::vector<std::string>{"on-stdout"});

  ASSERT_EQ(::ftruncate(fd, 0), 0);
  const auto as_stdout = run_tool({.program = program,
                                   .args = {"to null", "/dev/null"},
                                   .stdout_fd = fd,
                                   .on_stdout = out.fn(),
                                   .on_stderr = err.fn()});
  ASSERT_TRUE(as_stdout.has_value() && as_stdout->success);
  EXPECT_EQ(read_file(tmp / "moved"), "on-stdout\n");
  EXPECT_EQ(out.got, std::vector<std::string>{"on-stdout"}) << "the file took standard output, not the reader";
  EXPECT_FALSE(fs::exists(tmp / "elsewhere"));
  ::close(fd);
}

TEST_F(ProcessRunnerTest, StartFailuresNameTheProgramAndTheSystemText) {
  write_file(tmp / "plain", "#!/bin/sh\n", 0644);
  struct Case {
    fs::path program;
    const char* reason;
  };
  const Case cases[] = {
      {tmp / "missing", "No such file or directory"},
      {tmp / "plain", "Permission denied"},
  };
  for (const auto& c : cases) {
    const auto r = run(c.program);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), EngineError::failed(c.program.string() + ": " + c.reason));
  }
}

TEST_F(ProcessRunnerTest, CancelKillsTheChildAndEverythingItStarted) {
  const fs::path pids = tmp / "pids";
  // The grandchild keeps the output pipes open: unless the whole group dies, the run cannot end
  // before its 30 s sleep does.
  const fs::path prog = script("t", "sleep 30 &\necho $$ $! > \"$1\"\necho started\nsleep 30\n");
  const CancelFlag cancel;
  Pieces started;
  std::thread canceller([&] {
    for (int i = 0; i < 500 && read_file(pids).empty(); ++i) std::this_thread::sleep_for(10ms);
    cancel.set();
  });
  const auto t0 = std::chrono::steady_clock::now();
  const auto r = run_tool({.program = prog, .args = {pids.string()}, .cancel = cancel, .on_stdout = started.fn()});
  const auto elapsed = std::chrono::steady_clock::now() - t0;
  canceller.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), EngineError::cancelled());
  EXPECT_LT(elapsed, 10s);  // nowhere near the children's 30 s
  pid_t child = 0;
  pid_t grandchild = 0;
  std::ifstream(pids) >> child >> grandchild;
  ASSERT_GT(child, 0);
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(wait_gone(child));
  EXPECT_TRUE(wait_gone(grandchild));
}

// A tool never outlives the program, however the program ends: here it is killed outright (no
// handler, no cleanup) in the middle of a run.
TEST_F(ProcessRunnerTest, AToolDiesWithTheProgramEvenWhenTheProgramIsKilled) {
  const fs::path pid_file = tmp / "tool.pid";
  const fs::path prog = script("t", "echo $$ > \"$1\"\nexec sleep 30\n");
  const pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    const auto r = run_tool({.program = prog, .args = {pid_file.string()}});
    ::_exit(r.has_value() ? 0 : 1);
  }
  pid_t tool = 0;
  for (int i = 0; i < 500 && tool == 0; ++i) {
    std::this_thread::sleep_for(10ms);
    std::ifstream(pid_file) >> tool;
  }
  ASSERT_GT(tool, 0);
  std::this_thread::sleep_for(100ms);  // past the shell's exec: the tool itself is running
  EXPECT_FALSE(process_gone(tool));
  ::kill(program, SIGKILL);
  ::waitpid(program, nullptr, 0);
  EXPECT_TRUE(wait_gone(tool)) << "the tool outlived the program";
}

// The program's own signal handling never reaches a tool: every signal at its default, none blocked.
TEST_F(ProcessRunnerTest, AToolStartsWithCleanSignals) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_pipe {};
  ::sigaction(SIGPIPE, &ignore, &old_pipe);
  sigset_t block;
  sigset_t old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &block, &old_mask);
  // exec: grep becomes the tool process itself and reads its own state (a shell may block
  // signals for a moment around starting a command of its own).
  const auto r = run(script("t", "exec grep -E '^Sig(Blk|Ign):' /proc/self/status\n"));
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(out.got, (std::vector<std::string>{"SigBlk:\t0000000000000000", "SigIgn:\t0000000000000000"}));
}

TEST_F(ProcessRunnerTest, AChildThatHasEndedGivesItsResultEvenWhenCancelled) {
  // The callback sets the flag only once the child has exited (a zombie nobody reaped yet), so
  // the next poll sees both: the exit must win.
  const fs::path prog = script("t", "echo oops >&2\necho $$\nexit 4\n");
  const CancelFlag cancel;
  const LineFn on_pid = [&](std::string_view piece) {
    wait_gone(static_cast<pid_t>(std::stol(std::string(piece))));
    cancel.set();
  };
  const auto r = run_tool({.program = prog, .args = {}, .cancel = cancel, .on_stdout = on_pid});
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_FALSE(r->success);
  EXPECT_EQ(r->stderr_tail, std::vector<std::string>{"oops"});
}

TEST_F(ProcessRunnerTest, ASetFlagStopsARunAtItsFirstPoll) {
  const CancelFlag cancel;
  cancel.set();
  const auto r = run(script("t", "sleep 30\n"), {}, cancel);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is_cancelled());
}

TEST_F(ProcessRunnerTest, ThrowingCallbackNeitherCrashesNorBlocksTheChild) {
  const LineFn boom = [](std::string_view) { throw std::runtime_error("callback"); };
  const auto r =
      run_tool({.program = script("t", "i=0; while [ $i -lt 20000 ]; do echo x; echo y >&2; i=$((i+1)); done\n"),
                .args = {},
                .on_stdout = boom,
                .on_stderr = boom});
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->success);
  EXPECT_TRUE(r->stderr_tail.empty());
}

TEST_F(ProcessRunnerTest, CheckedRunReportsTheToolsOwnReason) {
  struct Case {
    const char* body;
    std::optional<std::string> failure;  // none: success
  };
  const Case cases[] = {
      {"exit 0\n", std::nullopt},
      {"echo 'Invalid data found' >&2\necho 'Conversion failed!' >&2\necho '   ' >&2\nexit 1\n", "Invalid data found"},
      {"exit 1\n", "unknown error"},
      {"echo '  padded reason \t' >&2\nexit 2\n", "padded reason"},
  };
  for (const auto& c : cases) {
    const auto r = require_success(run_tool({.program = script("t", c.body), .args = {}}));
    if (!c.failure) {
      EXPECT_TRUE(r.has_value()) << c.body;
    } else {
      ASSERT_FALSE(r.has_value()) << c.body;
      EXPECT_EQ(r.error(), EngineError::failed(*c.failure)) << c.body;
    }
  }
  const auto missing = require_success(run_tool({.program = tmp / "nope", .args = {}}));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text, (tmp / "nope").string() + ": No such file or directory");
}

TEST(ToolFailureText, PicksTheNewestMeaningfulPieceAndCutsIt) {
  const std::string long_line(300, 'x');
  std::string long_wide;
  for (int i = 0; i < 130; ++i) long_wide += "\xC3\xA9";  // 130 two-byte characters
  struct Case {
    std::vector<std::string> tail;
    std::string text;
  };
  const Case cases[] = {
      {{}, "unknown error"},
      {{"  ", "Conversion failed!"}, "unknown error"},
      {{"first", "cause", "Conversion failed!", "  "}, "cause"},
      {{" Conversion failed! "}, "unknown error"},
      {{long_line}, std::string(120, 'x')},
      {{long_wide}, long_wide.substr(0, 240)},
      // ffmpeg's own tails: the cause comes before its summaries and the encoder's statistics.
      {{"[aac @ 0x55e] Unsupported channel layout \"10 channels\"", "[aac @ 0x55e] Qavg: nan",
        "Error initializing output stream 0:0 -- Error while opening encoder for output stream #0:0 - maybe "
        "incorrect parameters such as bit_rate, rate, width or height",
        "Conversion failed!"},
       "Unsupported channel layout \"10 channels\""},
      {{"[gif @ 0x1] Invalid image width", "    Last message repeated 1 times", "Error marking filters as finished"},
       "Invalid image width"},
      {{"Stream mapping:", "in.mp4: no usable frames",
        "Cannot find a matching stream for unlabeled input pad 0 on filter Parsed_fps_0"},
       "in.mp4: no usable frames"},
      {{"[adts @ 0x5] Only AAC streams can be muxed by the ADTS muxer",
        "Could not write header for output file #0 (incorrect codec parameters ?): Invalid argument",
        "Error initializing output stream 0:0 --", "Stream mapping:", "  Stream #0:0 -> #0:0 (copy)"},
       "Only AAC streams can be muxed by the ADTS muxer"},
      // ffmpeg's closing statistics and an encoder's leftovers are no cause.
      {{"[mp4 @ 0x1] Could not find tag for codec pcm_s16le in stream #1",
        "[aac @ 0x2] 2 frames left in the queue on closing",
        "video:900kB audio:0kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: unknown",
        "Conversion failed!"},
       "Could not find tag for codec pcm_s16le in stream #1"},
      // ffmpeg's "[component @ address] " in front, nested or not, is not part of the reason: the
      // address differs from run to run. Brackets without an address are the tool's own words.
      {{"[mov @ 0x5600a1b2c3d0] Could not find tag for codec h264 in stream #0, codec not currently supported in "
        "container",
        "Could not write header for output file #0 (incorrect codec parameters ?): Invalid argument",
        "Error initializing output stream 0:0 -- ", "Conversion failed!"},
       "Could not find tag for codec h264 in stream #0, codec not currently supported in container"},
      {{"[auto_aresample_0 @ 0x5]  [SWR @ 0x6] Rematrix is needed"}, "Rematrix is needed"},
      {{"[out#0/mp4 @ 0x7f3a] " + long_line}, std::string(120, 'x')},
      {{"[warning] low disk space"}, "[warning] low disk space"},
      {{"[mov @ 0xnothex] text"}, "[mov @ 0xnothex] text"},
      {{"[ @ 0x1] text"}, "[ @ 0x1] text"},
      // A write without room, in the system's words, whatever came after it: vips, pandoc, typst.
      {{"/out/.a.jpg.kovpartial: write error", "unix error: No space left on device",
        "VipsJpeg: Output file write error --- out of disk space?", "wbuffer_write: write failed",
        "unix error: Unknown error -1"},
       "No space left on device"},
      {{"pandoc: /out/.a.docx.kovpartial: withBinaryFile: resource exhausted (No space left on device)",
        "HasCallStack backtrace:",
        "  collectBacktraces, called at libraries/ghc-internal/src/GHC/Internal/Exception.hs"},
       "No space left on device"},
      {{"error: failed to write PDF file (Disk quota exceeded (os error 122))"}, "Disk quota exceeded"},
      {{"Error opening input file /music/No space left on device.mp3.",
        "/music/No space left on device.mp3: Invalid argument"},
       "/music/No space left on device.mp3: Invalid argument"},
  };
  for (const auto& c : cases) EXPECT_EQ(tool_failure_text(c.tail), c.text);
}

TEST(WriteWholeFile, CreatesTruncatesAndReportsErrors) {
  TempDir tmp;
  const fs::path p = tmp / "input.txt";
  ASSERT_TRUE(write_whole_file(p, "long first content").has_value());
  ASSERT_TRUE(write_whole_file(p, std::string_view("a\0b", 3)).has_value());
  EXPECT_EQ(read_file(p), std::string("a\0b", 3));
  const auto missing = write_whole_file(tmp / "no" / "such" / "folder", "x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace kov::engines
