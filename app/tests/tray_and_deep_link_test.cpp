#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "account/auth_deep_link.hpp"
#include "application/program_exit.hpp"
#include "shell_fixture.hpp"
#include "start/setup_app.hpp"

namespace {

class TrayClicks : public ::testing::Test, public kov::test::ShellFixture {
 protected:
  void SetUp() override {
    account_entries = {{kov::desktop::MenuEntry::Kind::Item, "account", "a", true, false, {}}};
    ASSERT_TRUE(kov::app::setup_app(app()).has_value());
    trace.clear();
  }
};

TEST_F(TrayClicks, QuitEndsTheApplicationWithCodeZero) {
  EXPECT_TRUE(desk.click_menu("quit"));
  EXPECT_TRUE(desk.run_posted_until([&] { return desk.quit_code().has_value(); }));
  EXPECT_EQ(desk.quit_code(), 0);
  EXPECT_EQ(trace, std::vector<std::string>{"when_saves_end"}) << "no save held it";
}

// With editor saves under way, the first quit waits for them, and the program ends once they have.
TEST_F(TrayClicks, QuitWaitsForTheEditorsSaves) {
  saves_under_way = true;
  EXPECT_TRUE(desk.click_menu("quit"));
  EXPECT_FALSE(desk.run_posted_until([&] { return desk.quit_code().has_value(); }, std::chrono::milliseconds(300)));
  ASSERT_TRUE(after_saves);
  after_saves();
  EXPECT_TRUE(desk.run_posted_until([&] { return desk.quit_code().has_value(); }));
  EXPECT_EQ(desk.quit_code(), 0);
}

// A second quit does not wait: the saves under way stop with the program.
TEST_F(TrayClicks, AQuitChosenAgainEndsAtOnce) {
  saves_under_way = true;
  EXPECT_TRUE(desk.click_menu("quit"));
  EXPECT_FALSE(desk.run_posted_until([&] { return desk.quit_code().has_value(); }, std::chrono::milliseconds(300)));
  EXPECT_TRUE(desk.click_menu("quit"));
  EXPECT_TRUE(desk.run_posted_until([&] { return desk.quit_code().has_value(); }));
  EXPECT_EQ(desk.quit_code(), 0);
  EXPECT_EQ(trace, std::vector<std::string>{"when_saves_end"}) << "asked once";
}

// A batch that is running when the user quits is cancelled and given time to stop its tools and
// remove its temporaries; the program ends only then. The event loop keeps serving meanwhile.
TEST_F(TrayClicks, QuitCancelsTheRunningBatchAndEndsOnceItHasStopped) {
  std::mutex m;
  std::condition_variable cv;
  std::optional<kov::engines::CancelFlag> running;
  bool may_return = false;
  app().jobs().start_worker([&](kov::app::Job, kov::engines::CancelFlag flag) {
    std::unique_lock lock(m);
    running = flag;
    cv.notify_all();
    cv.wait(lock, [&] { return may_return; });
    // Still needs the main thread on its way out, as a finishing batch can.
    desk.primary_monitor();
  });
  app().jobs().submit(kov::app::Job{{"/in/long.mp4"}, kov::core::act::Convert{kov::core::Format::Webm}});
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return running.has_value(); }));
  }
  EXPECT_TRUE(desk.click_menu("quit"));
  EXPECT_TRUE(desk.run_posted_until([&] { return running->is_set(); }));
  desk.run_posted_until([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_FALSE(desk.quit_code().has_value()) << "ended while the batch was still stopping";
  {
    std::lock_guard lock(m);
    may_return = true;
  }
  cv.notify_all();
  EXPECT_TRUE(desk.run_posted_until([&] { return desk.quit_code().has_value(); }));
  EXPECT_EQ(desk.quit_code(), 0);
  EXPECT_EQ(app().jobs().pending(), 0u);
}

// A batch that does not stop in time does not keep the program alive.
TEST_F(TrayClicks, AnExitRequestWaitsForTheBatchOnlySoLong) {
  std::atomic<bool> started{false};
  std::atomic<bool> release{false};
  app().jobs().start_worker([&](kov::app::Job, kov::engines::CancelFlag) {
    started = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  app().jobs().submit(kov::app::Job{{"/in/a.png"}, kov::core::act::Compress{}});
  ASSERT_TRUE(desk.run_posted_until([&] { return started.load(); }));
  const auto asked = std::chrono::steady_clock::now();
  kov::app::request_exit(app(), 0, std::chrono::milliseconds(200));
  kov::app::request_exit(app(), 7);  // only the first request counts
  EXPECT_TRUE(desk.run_posted_until([&] { return desk.quit_code().has_value(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(200));
  EXPECT_EQ(desk.quit_code(), 0);
  EXPECT_NE(log().find("exit: the running batch did not stop within 200 ms"), std::string::npos);
  release = true;
  while (app().jobs().pending() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// The display is gone: no event loop to return to, so the batch is stopped right there.
TEST_F(TrayClicks, LosingTheDisplayStopsTheRunningBatch) {
  std::atomic<bool> started{false};
  app().jobs().start_worker([&](kov::app::Job, kov::engines::CancelFlag flag) {
    started = true;
    while (!flag.is_set()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  app().jobs().submit(kov::app::Job{{"/in/a.png"}, kov::core::act::Compress{}});
  while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  kov::desktop::Handlers h;
  h.on_display_lost = [this] { kov::app::stop_work_for_exit(app()); };
  desk.set_handlers(std::move(h));
  desk.lose_display();
  EXPECT_EQ(app().jobs().pending(), 0u);
}

TEST_F(TrayClicks, AutoUpdateFlipsWhatTheSettingSaysNow) {
  ASSERT_TRUE(desk.click_menu("auto-update"));
  EXPECT_EQ(trace, (std::vector<std::string>{"auto_update_enabled", "set_auto_update off", "auto_update_enabled"}));
  desk.run_posted();
  EXPECT_FALSE(desk.menu_item("auto-update")->checked);
  // Switched back on by someone else meanwhile: the next click still goes to the opposite, and the
  // mark follows what is saved, not what the menu did to it.
  auto_update = true;
  trace.clear();
  ASSERT_TRUE(desk.click_menu("auto-update"));
  EXPECT_EQ(trace, (std::vector<std::string>{"auto_update_enabled", "set_auto_update off", "auto_update_enabled"}));
  desk.run_posted();
  EXPECT_FALSE(desk.menu_item("auto-update")->checked);
  EXPECT_FALSE(desk.quit_code().has_value());
}

// A switch that cannot be saved (a read-only data folder, say) is not shown as saved: the mark
// stays on what the update thread will find, and the log says why.
TEST_F(TrayClicks, AnAutoUpdateSwitchThatCannotBeSavedKeepsItsMarkAndSaysWhy) {
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "switching off" : "switching on");
    auto_update = on;
    auto_update_not_saved = "/h/.config/kov-convert/auto-update-off: Read-only file system";
    ASSERT_TRUE(desk.click_menu("auto-update"));
    desk.run_posted();
    EXPECT_EQ(desk.menu_item("auto-update")->checked, on);
    EXPECT_EQ(log_messages().back(), "auto-update: not saved: " + *auto_update_not_saved);
  }
}

TEST_F(TrayClicks, EveryOtherIdGoesToTheAccountMenuUnchanged) {
  for (const std::string id : {"account", "usage", "languages", "lang:en", "lang:", "drop", "QUIT", ""}) {
    trace.clear();
    kov::app::on_tray_menu_event(app(), id);
    EXPECT_EQ(trace, std::vector<std::string>{"account_event " + id});
  }
  EXPECT_FALSE(desk.quit_code().has_value());
}

// Second starts, before and after setup: which command lines carry a URL to the deep-link handler.
class SecondStart : public ::testing::Test, public kov::test::ShellFixture {};

TEST_F(SecondStart, OnlyExactlyOneSchemeUrlIsPassedOnAndEveryStartIsLogged) {
  ASSERT_TRUE(kov::app::setup_app(app()).has_value());
  struct Row {
    std::vector<std::string> argv;
    std::optional<std::string> url;
  };
  const Row rows[] = {
      {{"/p"}, std::nullopt},
      {{"/p", "kovconvert://auth?code=abc&state=xyz"}, "kovconvert://auth?code=abc&state=xyz"},
      {{"/p", "kovconvert://other"}, "kovconvert://other"},  // passed on; the handler ignores it
      {{"/p", "https://example.org/"}, std::nullopt},
      {{"/p", "not a url"}, std::nullopt},
      {{"/p", "kovconvert://auth?x=1", "extra"}, std::nullopt},
      {{"/p", "--flag", "kovconvert://auth?x=1"}, std::nullopt},
  };
  int starts = 0;
  for (const auto& r : rows) {
    trace.clear();
    desk.second_instance({r.argv, "/tmp"});
    ++starts;
    if (r.url) {
      EXPECT_EQ(trace, std::vector<std::string>{"deep_link " + *r.url + " (after start)"});
    } else {
      EXPECT_TRUE(trace.empty()) << r.argv.back();
    }
  }
  const auto msgs = log_messages();
  EXPECT_EQ(std::count(msgs.begin(), msgs.end(), "second launch: already running"), starts);
  EXPECT_FALSE(desk.quit_code().has_value());
  EXPECT_TRUE(desk.calls().empty() || desk.calls().back().starts_with("create"));  // nothing shown or focused
}

TEST_F(SecondStart, AUrlHandedOverBeforeSetupWaitsForIt) {
  app();  // handlers attached, setup not run yet
  desk.second_instance({{"/p", "kovconvert://auth?early=1"}, "/"});
  EXPECT_TRUE(trace.empty());
  ASSERT_TRUE(kov::app::setup_app(app()).has_value());
  EXPECT_EQ(trace.back(), "deep_link kovconvert://auth?early=1");
}

TEST(AuthDeepLink, ActsOnlyOnTheSignInCallbackAndNeverLogsItsQuery) {
  kov::test::ShellFixture f;  // HOME is its scratch folder
  f.account = kov::app::make_account();
  struct Row {
    const char* url;
    bool acts;
  };
  for (const Row& r : {Row{"kovconvert://auth?code=SECRET&state=s", true}, Row{"kovconvert://auth", true},
                       Row{"kovconvert://authx?code=SECRET", true}, Row{"kovconvert://other?code=SECRET", false},
                       Row{"KOVCONVERT://auth?code=SECRET", false}, Row{"https://kovconvert://auth", false}}) {
    EXPECT_EQ(kov::app::is_auth_deep_link(r.url), r.acts) << r.url;
    f.app().account().handle_auth_deep_link(f.app(), r.url);
  }
  const std::string log = f.log();
  EXPECT_EQ(log.find("SECRET"), std::string::npos);
  // No sign-in was started: each of the three callbacks is noted and dropped.
  EXPECT_EQ(std::ranges::count(f.log_messages(), "sign-in: callback without a pending sign-in, ignored"), 3);
}

}  // namespace
