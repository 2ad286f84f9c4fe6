#include "updater/update_check.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>
#include <mutex>
#include <regex>

#include "kov/desktop/fake_clock.hpp"
#include "kov/engines/work_dir.hpp"
#include "other_user.hpp"
#include "small_file_system.hpp"
#include "test_digest.hpp"
#include "test_http_server.hpp"
#include "updater/update_switch.hpp"
#include "updater_test_support.hpp"

namespace kov::app {

using namespace kov::engines;

namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using test::eventually;
using test::read_file;

// What the program shows of itself to the updater, recorded: log lines, pending jobs (a fixed count
// or a scripted sequence of reads), the exit request.
struct ProgramRecord {
  std::mutex mutex;  // guards everything below
  std::vector<std::string> lines;
  std::deque<std::uint64_t> scripted_pending;  // read first, then `pending`
  std::uint64_t pending = 0;
  std::optional<int> exit_code;

  std::vector<std::string> log() {
    std::lock_guard lock(mutex);
    return lines;
  }
  std::optional<int> exited() {
    std::lock_guard lock(mutex);
    return exit_code;
  }
  void set_pending(std::uint64_t n) {
    std::lock_guard lock(mutex);
    pending = n;
  }
};

UpdateHost host_for(desktop::Clock& clock, ProgramRecord& record, test::EnvLookupMap env,
                    std::function<std::expected<fs::path, EngineError>()> executable) {
  UpdateHost host{clock, "0.1.7", {}, {}, {}};
  host.pending_jobs = [&record] {
    std::lock_guard lock(record.mutex);
    if (record.scripted_pending.empty()) return record.pending;
    const auto n = record.scripted_pending.front();
    record.scripted_pending.pop_front();
    return n;
  };
  host.log = [&record](std::string_view line) {
    std::lock_guard lock(record.mutex);
    record.lines.emplace_back(line);
  };
  host.exit_app = [&record](int code) {
    std::lock_guard lock(record.mutex);
    record.exit_code = code;
  };
  host.getenv = test::env_of(std::move(env));
  host.program_end = [] { return test::ended_program(); };
  host.executable = std::move(executable);
  return host;
}

class UpdateCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp = dir / "tmp";
    fs::create_directories(tmp);
    home = dir / "home";
    fs::create_directories(home);

    setup_record = dir / "setup-args";
    program_record = dir / "program-started";
    setup_body = "#!/bin/sh\n" + test::stand_in_setup_body(setup_record, 0);
    program = test::write_stand_in_program(dir / "kov_convert", program_record);
    server.route("/setup", test::body_route(setup_body));
    offer("0.2.0", test::sha256_hex(setup_body));
    // The download folder goes into the program's temporary folder.
    env = {{"HOME", home.string()}, {"KOV_UPDATE_FEED", server.url("/latest.json")}, {"TMPDIR", tmp.string()}};
  }

  void offer(const std::string& version, const std::string& sha256) {
    server.route("/latest.json", test::body_route(R"({"version": ")" + version + R"(", "url": ")" +
                                                  server.url("/setup") + R"(", "sha256": ")" + sha256 + R"("})"));
  }

  UpdateHost host(ProgramRecord& program_record_of) {
    return host_for(clock, program_record_of, env,
                    [this]() -> std::expected<fs::path, EngineError> { return program; });
  }
  UpdateChecker checker() { return UpdateChecker(host(record)); }

  // The files in the run's private download folders.
  std::vector<std::string> downloaded() const {
    std::vector<std::string> names;
    for (const auto& folder : fs::directory_iterator(tmp)) {
      for (const auto& f : fs::directory_iterator(folder.path())) {
        if (f.path().filename() != kPrivateFolderMarkName) names.push_back(f.path().filename().string());
      }
    }
    return names;
  }

  fs::path installer_log() const { return home / ".config/kov-convert/kovconvert.log"; }

  test::TempDir dir;
  fs::path tmp, home, setup_record, program_record, program;
  std::string setup_body;
  test::TestHttpServer server;
  desktop::FakeClock clock;
  ProgramRecord record;
  test::EnvLookupMap env;
};

const std::string kDownloading = "update: 0.1.7 → 0.2.0, downloading";

TEST_F(UpdateCheckTest, AMismatchedDigestKeepsNothingAndStartsNothing) {
  offer("0.2.0", std::string(64, 'a'));
  auto c = checker();
  c.scheduled_check();
  EXPECT_EQ(record.log(), (std::vector<std::string>{kDownloading, "update: check failed: checksum mismatch"}));
  EXPECT_TRUE(downloaded().empty());
  EXPECT_FALSE(record.exited());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(setup_record));
}

TEST_F(UpdateCheckTest, DownloadsAtOnceWaitsForPendingJobsThenHandsOver) {
  record.set_pending(2);
  auto c = checker();
  auto done = std::async(std::launch::async, [&c] { c.scheduled_check(); });

  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(record.log(), std::vector<std::string>{kDownloading});
  // The setup program is there, verified and executable by its owner alone, before the wait ends.
  ASSERT_EQ(downloaded(), std::vector<std::string>{"KovConvert-Setup-0.2.0"});
  const fs::path folder = fs::directory_iterator(tmp)->path();
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat((folder / "KovConvert-Setup-0.2.0").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(read_file(folder / "KovConvert-Setup-0.2.0"), setup_body);

  clock.advance(seconds(5));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_FALSE(record.exited());
  record.set_pending(0);
  clock.advance(seconds(5));
  ASSERT_EQ(done.wait_for(seconds(10)), std::future_status::ready);
  EXPECT_EQ(clock.elapsed(), seconds(10));

  EXPECT_EQ(record.log(), (std::vector<std::string>{kDownloading, "update: installing 0.2.0"}));
  EXPECT_EQ(record.exited(), 0);
  ASSERT_TRUE(eventually([&] { return fs::exists(program_record); }));
  EXPECT_EQ(read_file(setup_record), "/S\n");
  EXPECT_EQ(read_file(program_record), "started with 0 arguments\n");
  EXPECT_TRUE(std::regex_match(read_file(installer_log()), std::regex("[0-9]+ update: installer exited 0\n")));
}

TEST_F(UpdateCheckTest, AJobArrivingWhileTheHandOverIsPreparedIsWaitedFor) {
  // The wait reads zero, the last read before the hand-over finds a new job, the wait goes on.
  record.scripted_pending = {0, 1, 1, 0, 0};
  auto c = checker();
  auto done = std::async(std::launch::async, [&c] { c.scheduled_check(); });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_FALSE(record.exited());
  clock.advance(seconds(5));
  ASSERT_EQ(done.wait_for(seconds(10)), std::future_status::ready);
  EXPECT_EQ(record.log(), (std::vector<std::string>{kDownloading, "update: installing 0.2.0"}));
  EXPECT_EQ(record.exited(), 0);
  ASSERT_TRUE(eventually([&] { return fs::exists(program_record); }));
}

TEST_F(UpdateCheckTest, TheMarkerAsFileOrFolderStopsTheCheck) {
  const fs::path marker = home / ".config/kov-convert/auto-update-off";
  test::write_file(marker, "");
  offer("0.1.7", test::sha256_hex(setup_body));
  auto c = checker();
  c.scheduled_check();
  fs::remove(marker);
  fs::create_directories(marker);
  c.scheduled_check();
  EXPECT_EQ(server.hits("/latest.json"), 0);
  EXPECT_TRUE(record.log().empty());
  fs::remove(marker);
  c.scheduled_check();
  EXPECT_EQ(server.hits("/latest.json"), 1);
}

// The record of an attempt is what tells a restarted program that its setup changed nothing. When
// it cannot be saved (no data folder, a file or another user's folder in its place, a full disk)
// the attempt is not made: said once with the reason, the program keeps running, nothing is run,
// and that version is left alone for the day, so no failure can make the updater loop.
TEST_F(UpdateCheckTest, AnAttemptThatCannotBeRecordedIsNotMade) {
  const fs::path data = home / ".config/kov-convert";
  const auto not_made = [](const std::string& why) {
    return std::vector<std::string>{kDownloading,
                                    "update: 0.2.0 not installed: the record of the attempt cannot be saved: " + why};
  };
  // Three checks a period apart; what went wrong, or nothing. (A forked child sees only its own
  // copy of the server's count of downloads.)
  const auto three_checks = [&](const std::vector<std::string>& expected, bool forked = false) -> std::string {
    ProgramRecord fresh;
    UpdateChecker c(host(fresh));
    const int downloads = server.hits("/setup");
    for (int check = 0; check < 3; ++check) {
      c.scheduled_check();
      clock.advance(kCheckPeriod);
    }
    std::string wrong;
    if (fresh.log() != expected) {
      wrong += "log:";
      for (const auto& line : fresh.log()) wrong += " [" + line + "]";
    }
    if (fresh.exited()) wrong += " the program was asked to exit;";
    if (!forked && server.hits("/setup") != downloads + 1)
      wrong += " downloads: " + std::to_string(server.hits("/setup") - downloads) + ";";
    if (fs::exists(setup_record)) wrong += " the setup program ran;";
    if (!downloaded().empty()) wrong += " the setup program stayed in the temporary folder;";
    return wrong;
  };
  const auto reset = [&] {
    std::error_code ignored;
    fs::remove_all(home / ".config", ignored);
  };

  {
    SCOPED_TRACE("no data folder");
    reset();
    env.erase("HOME");
    EXPECT_EQ(three_checks(not_made("there is no data folder (neither LOCALAPPDATA nor HOME is set)")), "");
    env["HOME"] = home.string();
  }
  {
    SCOPED_TRACE("a file where the data folder goes");
    reset();
    test::write_file(data, "not a folder");
    EXPECT_EQ(three_checks(not_made(data.string() + " is not a folder")), "");
  }
  if (::geteuid() == 0) {
    SCOPED_TRACE("a data folder of another user's");
    reset();
    fs::create_directories(data);
    ASSERT_EQ(::chown(data.c_str(), test::kOtherUid, test::kOtherUid), 0);
    ASSERT_EQ(::chmod(data.c_str(), 0777), 0);
    EXPECT_EQ(three_checks(not_made(data.string() + " is not this user's own")), "");
    EXPECT_TRUE(fs::is_empty(data));
  }
  {
    SCOPED_TRACE("a full disk");
    reset();
    fs::create_directories(data);
    const auto outcome = test::in_small_file_system(data, 64 * 1024, [&]() -> std::string {
      if (!test::fill_up(data, "filler", 0)) return "cannot fill the disk";
      return three_checks(not_made(data.string() + "/update-attempt: No space left on device"), true);
    });
    if (!outcome) GTEST_SKIP() << "no mount namespaces here";
    EXPECT_EQ(*outcome, "");
  }
}

TEST_F(UpdateCheckTest, FeedsThatEndTheCheckEarly) {
  struct Case {
    std::string name;
    std::string feed;
    std::vector<std::string> log;  // besides the downloading line, nothing is downloaded
  };
  const std::string url = server.url("/setup");
  const std::string sum = test::sha256_hex(setup_body);
  const std::vector<Case> cases = {
      {"same version", R"({"version": "0.1.7", "url": ")" + url + R"(", "sha256": ")" + sum + R"("})", {}},
      {"older version", R"({"version": "0.1", "url": ")" + url + R"(", "sha256": ")" + sum + R"("})", {}},
      {"newer, installer only in appimage",
       R"({"version": "0.2.0", "appimage": {"url": ")" + url + R"(", "sha256": ")" + sum + R"("}})",
       {}},
      {"newer, url without sha256", R"({"version": "0.2.0", "url": ")" + url + R"("})", {}},
      {"newer, url twice",
       R"({"version": "0.2.0", "url": ")" + url + R"(", "url": ")" + url + R"(", "sha256": ")" + sum + R"("})",
       {}},
      {"appimage string",
       R"({"version": "0.2.0", "appimage": "x", "url": ")" + url + R"(", "sha256": ")" + sum + R"("})",
       {"update: check failed: json: invalid type string for `appimage`, expected an object or an array"}},
      {"version twice",
       R"({"version": "0.2.0", "version": "0.2.0"})",
       {"update: check failed: json: duplicate field `version`"}},
      {"numeric version",
       R"({"version": 2})",
       {"update: check failed: json: invalid type number for field `version`, expected a string"}},
      {"version that would leave the folder",
       R"({"version": "9.9.9/../../x", "url": ")" + url + R"(", "sha256": ")" + sum + R"("})",
       {R"(update: check failed: unusable version text "9.9.9/../../x")"}},
      {"version with a line feed",
       R"({"version": "9.9.9\nx", "url": ")" + url + R"(", "sha256": ")" + sum + R"("})",
       {R"(update: check failed: unusable version text "9.9.9\nx")"}},
  };
  for (const auto& c : cases) {
    ProgramRecord fresh;
    server.route("/latest.json", test::body_route(c.feed));
    UpdateChecker checker(
        host_for(clock, fresh, env, [this]() -> std::expected<fs::path, EngineError> { return program; }));
    checker.scheduled_check();
    EXPECT_EQ(fresh.log(), c.log) << c.name;
    EXPECT_FALSE(fresh.exited()) << c.name;
  }
  EXPECT_EQ(server.hits("/setup"), 0);
  EXPECT_TRUE(downloaded().empty());

  // An empty KOV_UPDATE_FEED is used as it is: the request fails, the default is not tried.
  env["KOV_UPDATE_FEED"] = "";
  ProgramRecord fresh;
  UpdateChecker empty_feed(
      host_for(clock, fresh, env, [this]() -> std::expected<fs::path, EngineError> { return program; }));
  empty_feed.scheduled_check();
  ASSERT_EQ(fresh.log().size(), 1u);
  EXPECT_EQ(fresh.log()[0].rfind("update: check failed: ", 0), 0u) << fresh.log()[0];
}

TEST_F(UpdateCheckTest, FailuresAfterTheDownloadStarted) {
  // The setup program cannot be fetched.
  server.route("/setup", test::body_route("gone", 404));
  auto c = checker();
  c.scheduled_check();
  EXPECT_EQ(record.log(), (std::vector<std::string>{kDownloading, "update: check failed: http status: 404"}));
  EXPECT_TRUE(downloaded().empty());

  // The executable's path cannot be found: logged, and the verified setup program, which will not
  // be installed, goes at once rather than at the next start.
  server.route("/setup", test::body_route(setup_body));
  ProgramRecord fresh;
  UpdateChecker no_exe(host_for(clock, fresh, env, []() -> std::expected<fs::path, EngineError> {
    return std::unexpected(failed_from_errno(ENOENT));
  }));
  no_exe.scheduled_check();
  EXPECT_EQ(fresh.log(), (std::vector<std::string>{kDownloading, "update: check failed: No such file or directory"}));
  EXPECT_TRUE(downloaded().empty());
  EXPECT_FALSE(fresh.exited());
}

TEST_F(UpdateCheckTest, TheDownloadFolderIsMadeAgainWhenItIsNoLongerPrivate) {
  auto c = checker();
  record.set_pending(1);  // keeps the first check from handing over
  auto first = std::async(std::launch::async, [&c] { (void)c.check_and_install_update(); });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  const fs::path folder = fs::directory_iterator(tmp)->path();
  EXPECT_TRUE(fs::path(folder).filename().string().starts_with("kov-update-" + std::to_string(::getpid()) + "-"));
  fs::permissions(folder, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  record.set_pending(0);
  clock.advance(seconds(5));
  ASSERT_EQ(first.wait_for(seconds(10)), std::future_status::ready);

  // The same object checks again (for a newer version, the last one having gone to the installer):
  // a widened folder is not trusted, a new one is made.
  offer("0.2.1", test::sha256_hex(setup_body));
  c.scheduled_check();
  std::size_t folders = 0;
  for ([[maybe_unused]] const auto& f : fs::directory_iterator(tmp)) ++folders;
  EXPECT_EQ(folders, 2u);
  // Both hand-overs have run to their end before the test's folder goes.
  EXPECT_TRUE(
      eventually([&] { return read_file(program_record) == "started with 0 arguments\nstarted with 0 arguments\n"; }));
}

// An installer that changes nothing: the program starts again still running the old version. Its
// next check says so once, with the installer's exit code from the installer's log line, and leaves
// that version alone until a day has passed; a newer one is not held back.
TEST_F(UpdateCheckTest, AnInstallerThatChangesNothingIsTriedOnceADay) {
  setup_body = "#!/bin/sh\n" + test::stand_in_setup_body(setup_record, 3);
  server.route("/setup", test::body_route(setup_body));
  offer("0.2.0", test::sha256_hex(setup_body));
  const auto start = std::chrono::system_clock::now();
  const auto calendar = [this, start] { return start + clock.elapsed(); };

  UpdateHost first = host(record);
  first.wall_clock = calendar;
  UpdateChecker(std::move(first)).scheduled_check();
  EXPECT_EQ(record.log(), (std::vector<std::string>{kDownloading, "update: installing 0.2.0"}));
  EXPECT_EQ(record.exited(), 0);
  ASSERT_TRUE(eventually([&] { return fs::exists(program_record); }));  // the setup ran, exited 3, and we restarted

  // The restarted program, still 0.1.7, checks 30 s after its start.
  ProgramRecord restarted;
  UpdateHost again = host(restarted);
  again.wall_clock = calendar;
  UpdateChecker after(std::move(again));
  clock.advance(kFirstCheckDelay);
  after.scheduled_check();
  EXPECT_EQ(restarted.log(), std::vector<std::string>{"update: 0.2.0 did not install (installer exited 3)"});
  EXPECT_FALSE(restarted.exited());
  clock.advance(kCheckPeriod);
  after.scheduled_check();
  clock.advance(kCheckPeriod);
  after.scheduled_check();
  EXPECT_EQ(restarted.log().size(), 1u) << "said once";
  EXPECT_EQ(server.hits("/setup"), 1);

  // A day after the attempt it is tried again.
  clock.advance(std::chrono::hours(24) - clock.elapsed());
  after.scheduled_check();
  EXPECT_EQ(restarted.log(), (std::vector<std::string>{"update: 0.2.0 did not install (installer exited 3)",
                                                       kDownloading, "update: installing 0.2.0"}));
  EXPECT_EQ(server.hits("/setup"), 2);

  // Within the day of that attempt, a newer release is installed all the same.
  ProgramRecord newer;
  UpdateHost third = host(newer);
  third.wall_clock = calendar;
  offer("0.2.1", test::sha256_hex(setup_body));
  UpdateChecker(std::move(third)).scheduled_check();
  EXPECT_EQ(newer.log(), (std::vector<std::string>{"update: 0.1.7 → 0.2.1, downloading", "update: installing 0.2.1"}));
  EXPECT_TRUE(eventually(
      [&] { return read_file(program_record).size() == 3 * std::string("started with 0 arguments\n").size(); }));
}

// The feed or the setup program on a server that stops answering: the check ends with the reason
// logged, and the next period checks again.
TEST_F(UpdateCheckTest, ASilentServerEndsTheCheck) {
  using namespace std::chrono_literals;
  const HttpLimits brief{500ms, 300ms, 1000ms};
  UpdateHost h = host(record);
  h.feed_limits = brief;
  h.setup_limits = brief;
  UpdateChecker c(std::move(h));

  server.route("/latest.json", test::misbehaving_route(test::Misbehaviour::Silence));
  const auto started = std::chrono::steady_clock::now();
  c.scheduled_check();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
  EXPECT_EQ(record.log(), std::vector<std::string>{"update: check failed: the download server did not answer"});

  offer("0.2.0", test::sha256_hex(setup_body));
  server.route("/setup", test::misbehaving_route(test::Misbehaviour::Drip, 100ms));
  c.scheduled_check();
  EXPECT_EQ(record.log(),
            (std::vector<std::string>{"update: check failed: the download server did not answer", kDownloading,
                                      "update: check failed: the download server did not answer"}));
  EXPECT_TRUE(downloaded().empty());
  EXPECT_FALSE(record.exited());
}

// The loop's timing, on the virtual clock. The loop never returns, so what it uses outlives the test.
TEST(UpdateLoop, FirstCheckAfterThirtySecondsThenEverySixHours) {
  test::TempDir home;
  test::TestHttpServer server;
  server.route("/latest.json", test::body_route(R"({"version": "0.1.7"})"));
  auto* clock = new desktop::FakeClock;
  auto* record = new ProgramRecord;
  auto* checker = new UpdateChecker(
      host_for(*clock, *record, {{"HOME", home.path().string()}, {"KOV_UPDATE_FEED", server.url("/latest.json")}},
               []() -> std::expected<fs::path, EngineError> { return fs::path("/nonexistent"); }));
  std::thread([checker] { checker->auto_update_loop(); }).detach();
  const auto hits = [&] { return server.hits("/latest.json"); };

  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(seconds(29));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(hits(), 0);
  clock->advance(seconds(1));
  ASSERT_TRUE(eventually([&] { return hits() == 1; }));
  ASSERT_TRUE(clock->wait_for_sleepers(1));

  clock->advance(kCheckPeriod - seconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(hits(), 1);
  clock->advance(seconds(1));
  ASSERT_TRUE(eventually([&] { return hits() == 2; }));
  ASSERT_TRUE(clock->wait_for_sleepers(1));

  // Switched off from the tray: the next period does nothing; switched on again, it checks.
  ASSERT_TRUE(set_auto_update(false, test::env_of({{"HOME", home.path().string()}})));
  clock->advance(kCheckPeriod);
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(hits(), 2);
  ASSERT_TRUE(set_auto_update(true, test::env_of({{"HOME", home.path().string()}})));
  clock->advance(kCheckPeriod);
  ASSERT_TRUE(eventually([&] { return hits() == 3; }));
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  EXPECT_TRUE(record->log().empty());
}

}  // namespace
}  // namespace kov::app
