// The fakes stand in for the real layer in the program's tests, so they must behave like it where
// the program can tell: threads, answers, menus, drops and time.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kov/desktop/fake_clock.hpp"
#include "kov/desktop/fake_desktop.hpp"
#include "kov/desktop/fake_input.hpp"

using namespace kov::desktop;
using namespace std::chrono_literals;

TEST(FakeDesktop, CommandsAnswerLikeTheRealLayer) {
  FakeDesktop d;
  ReplyPtr kept;
  Handlers h;
  h.on_command = [&](CommandCall call, ReplyPtr reply) {
    if (call.name == "echo")
      reply->json(call.json);
    else if (call.name == "later")
      kept = reply;
    else if (call.name == "forget")
      return true;  // drops the reply unanswered
    else if (call.name == "raw")
      reply->bytes({call.body.rbegin(), call.body.rend()}, "image/png");
    else
      return false;
    return true;
  };
  d.set_handlers(h);
  auto echo = d.invoke("toast", "echo", R"({"a":1})");
  EXPECT_EQ(echo->kind(), FakeDesktop::Answer::Kind::Json);
  EXPECT_EQ(echo->json(), R"({"a":1})");
  EXPECT_EQ(d.invoke("toast", "Echo")->error(), "Command Echo not found");
  EXPECT_EQ(d.invoke("toast", "forget")->error(), "command gave no answer");

  auto later = d.invoke("editor", "later");
  EXPECT_EQ(later->kind(), FakeDesktop::Answer::Kind::None);
  std::thread([r = std::move(kept)] {
    r->error("Nothing to edit");
    r->json("null");
  }).join();
  ASSERT_TRUE(later->wait(1s));
  EXPECT_EQ(later->error(), "Nothing to edit");  // the first answer wins

  auto raw = d.invoke_raw("editor", "raw", {1, 2, 3}, {{"X-Index", "2"}});
  EXPECT_EQ(raw->bytes(), (std::vector<std::uint8_t>{3, 2, 1}));
  EXPECT_EQ(raw->mime(), "image/png");
}

TEST(FakeDesktop, RawCallsCarryLowerCaseHeaders) {
  FakeDesktop d;
  CommandCall seen;
  Handlers h;
  h.on_command = [&](CommandCall call, ReplyPtr reply) {
    seen = call;
    reply->json("null");
    return true;
  };
  d.set_handlers(h);
  d.invoke_raw("editor", "editor_save_background", {0x89, 0x50}, {{"X-Index", "+2"}});
  EXPECT_TRUE(seen.raw);
  EXPECT_EQ(seen.window, "editor");
  EXPECT_EQ(seen.headers.at("x-index"), "+2");
  EXPECT_EQ(seen.body.size(), 2u);
}

TEST(FakeDesktop, WindowRequestsFromOtherThreadsWaitForTheMainLoop) {
  FakeDesktop d;
  WindowSpec wheel;
  wheel.label = "wheel";
  wheel.position = PointF{-20000, -20000};
  wheel.file_drops = true;
  ASSERT_TRUE(d.create_window(wheel));
  std::thread([&] {
    d.move_window("wheel", 760, 260);
    d.show_no_activate("wheel");
    d.emit_to("wheel", "wheel:open", "{}");
  }).join();
  EXPECT_EQ(d.window("wheel")->position, (PointI{-20000, -20000}));
  EXPECT_EQ(d.events().size(), 1u);  // emitting does not wait
  EXPECT_EQ(d.run_posted(), 2u);
  EXPECT_EQ(d.window("wheel")->position, (PointI{760, 260}));
  EXPECT_TRUE(d.window("wheel")->visible);
  d.hide_window("wheel");  // on the main thread: at once
  EXPECT_FALSE(d.window("wheel")->visible);
  EXPECT_EQ(d.calls(),
            (std::vector<std::string>{"create wheel", "move wheel 760 260", "show_no_activate wheel", "hide wheel"}));
  EXPECT_FALSE(d.create_window(wheel));
}

// As in the real layer, queries and tray changes from another thread wait until the main loop has
// run them: a caller on another thread is held until the test plays the main loop.
TEST(FakeDesktop, QueriesAndTrayChangesFromOtherThreadsWaitForTheMainLoop) {
  const Monitor screen{{0, 0, 1280, 800}, {0, 0, 1280, 770}, 1.0};
  struct Case {
    const char* what;
    std::function<std::string(FakeDesktop&)> call;  // made on another thread; what it got
    std::string expected;
  };
  const std::vector<Case> cases{
      {"has_window", [](FakeDesktop& d) { return std::to_string(d.has_window("wheel")); }, "1"},
      {"scale_factor", [](FakeDesktop& d) { return std::to_string(d.scale_factor("wheel").value_or(0)); }, "1.500000"},
      {"monitor_at",
       [](FakeDesktop& d) {
         return std::to_string(d.monitor_at({10, 10}).has_value());
       },
       "1"},
      {"primary_monitor", [](FakeDesktop& d) { return std::to_string(d.primary_monitor()->workarea.height); }, "770"},
      {"set_menu_text",
       [](FakeDesktop& d) {
         d.set_menu_text("usage", "42 min");
         return d.menu_item("usage")->text;
       },
       "42 min"},
      {"set_tray",
       [](FakeDesktop& d) {
         return std::to_string(d.set_tray(TraySpec{"Kov Convert", "", {MenuEntry::item("quit", "Quit")}}).has_value());
       },
       "1"},
      {"create_window",
       [](FakeDesktop& d) {
         WindowSpec editor;
         editor.label = "editor";
         return std::to_string(d.create_window(editor).has_value());
       },
       "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDesktop d;
    d.set_monitors({screen});
    d.set_window_scale("wheel", 1.5);
    WindowSpec wheel;
    wheel.label = "wheel";
    ASSERT_TRUE(d.create_window(wheel));
    ASSERT_TRUE(d.set_tray(TraySpec{"Kov Convert", "", {MenuEntry::item("usage", "0 min")}}));

    std::atomic<bool> returned{false};
    std::string got;
    std::thread caller([&] {
      got = c.call(d);
      returned = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(returned.load()) << "answered without the main loop";
    EXPECT_TRUE(d.run_posted_until([&] { return returned.load(); }));
    caller.join();
    EXPECT_EQ(got, c.expected);
  }
}

TEST(FakeDesktop, MainThreadQueriesAnswerAtOnce) {
  FakeDesktop d;
  d.set_monitors({Monitor{{0, 0, 1280, 800}, {0, 0, 1280, 800}, 1.0}});
  EXPECT_TRUE(d.monitor_at({5, 5}).has_value());
  EXPECT_FALSE(d.has_window("wheel"));
  EXPECT_EQ(d.pending_posts(), 0u);
}

TEST(FakeDesktop, DragsReachOnlyWindowsThatTakeDrops) {
  FakeDesktop d;
  WindowSpec spec;
  spec.label = "wheel";
  spec.file_drops = true;
  ASSERT_TRUE(d.create_window(spec));
  spec.label = "toast";
  spec.file_drops = false;
  ASSERT_TRUE(d.create_window(spec));
  std::vector<std::string> seen;
  Handlers h;
  h.on_file_drag = [&](const std::string& label, const FileDragEvent&) { seen.push_back(label); };
  d.set_handlers(h);
  const FileDragEvent drop{DragKind::Drop, {"/a.heic"}, {10, 10}};
  EXPECT_TRUE(d.drag("wheel", drop));
  EXPECT_FALSE(d.drag("toast", drop));
  EXPECT_FALSE(d.drag("editor", drop));
  EXPECT_EQ(seen, std::vector<std::string>{"wheel"});
}

TEST(FakeDesktop, MenuClicksFollowTheMenusRules) {
  FakeDesktop d;
  std::vector<std::string> clicks;
  Handlers h;
  h.on_menu = [&](const std::string& id) { clicks.push_back(id); };
  d.set_handlers(h);
  TraySpec tray;
  tray.tooltip = "Kov Convert";
  tray.menu = {
      MenuEntry::item("usage", "0 phút", ItemState::Disabled),
      MenuEntry::submenu("languages", "Ngôn ngữ", {MenuEntry::check("lang:en", "English", CheckState::Unchecked)}),
      MenuEntry::separator(), MenuEntry::check("auto-update", "Tự động cập nhật", CheckState::Checked),
      MenuEntry::item("quit", "Thoát Kov Convert")};
  ASSERT_TRUE(d.set_tray(tray));
  EXPECT_FALSE(d.click_menu("usage"));
  EXPECT_FALSE(d.click_menu("languages"));
  EXPECT_TRUE(d.click_menu("lang:en"));
  EXPECT_TRUE(d.click_menu("auto-update"));
  EXPECT_FALSE(d.menu_item("auto-update")->checked);       // the menu moves the mark itself
  d.set_menu_checked("auto-update", CheckState::Checked);  // and a programmatic change is no click
  d.set_menu_text("usage", "5 phút");
  EXPECT_TRUE(d.menu_item("auto-update")->checked);
  EXPECT_EQ(d.menu_item("usage")->text, "5 phút");
  EXPECT_EQ(clicks, (std::vector<std::string>{"lang:en", "auto-update"}));
}

// The layer's own checks, shared by every implementation: a taken label is refused without touching
// the window that has it, and requests for a label that names no window (yet) do nothing.
TEST(FakeDesktop, TakenLabelsAndUnknownWindowsAreCheckedByTheLayer) {
  FakeDesktop d;
  WindowSpec toast;
  toast.label = "toast";
  toast.width = 376;
  ASSERT_TRUE(d.create_window(toast));
  WindowSpec again = toast;
  again.width = 10;
  auto taken = d.create_window(again);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "a window labelled toast already exists");
  EXPECT_EQ(d.window("toast")->width, 376);

  d.move_window("ghost", 1, 2);
  d.resize_window("ghost", 3, 4);
  d.show_window("ghost");
  d.show_no_activate("ghost");
  d.hide_window("ghost");
  d.focus_window("ghost");
  d.make_tool_window("ghost");
  EXPECT_EQ(d.calls(), (std::vector<std::string>{"create toast"}));

  // Queued from another thread before the window exists, looked up when the main loop runs it.
  std::thread([&] { d.show_window("late"); }).join();
  WindowSpec late;
  late.label = "late";
  late.visible = false;
  ASSERT_TRUE(d.create_window(late));
  d.run_posted();
  EXPECT_TRUE(d.window("late")->visible);
}

TEST(FakeDesktop, MonitorLookups) {
  FakeDesktop d;
  d.set_monitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}, {{1920, 0, 2560, 1440}, {1920, 0, 2560, 1400}, 1.5}},
                 1);
  EXPECT_EQ(d.monitor_at({2000, 10})->scale, 1.5);
  EXPECT_EQ(d.monitor_at({1919, 1079})->scale, 1.0);
  EXPECT_FALSE(d.monitor_at({-1, 0}));
  EXPECT_EQ(d.primary_monitor()->geometry.x, 1920);
  d.set_monitors({}, std::nullopt);
  EXPECT_FALSE(d.primary_monitor());
}

TEST(FakeClock, TimersRunInDeadlineOrderAtTheirOwnTime) {
  FakeClock clock;
  const auto start = clock.now();
  std::vector<std::pair<int, long>> ran;
  auto at = [&](int id) { return [&, id] { ran.emplace_back(id, long((clock.now() - start) / 1ms)); }; };
  ASSERT_TRUE(clock.after(350ms, at(350)));
  ASSERT_TRUE(clock.after(150ms, at(150)));
  ASSERT_TRUE(clock.after(150ms, [&] {
    ran.emplace_back(1500, long((clock.now() - start) / 1ms));
    (void)clock.after(100ms, at(250));  // scheduled from a timer, due within the same advance
  }));
  clock.advance(149ms);
  EXPECT_TRUE(ran.empty());
  clock.advance(251ms);
  EXPECT_EQ(ran, (std::vector<std::pair<int, long>>{{150, 150}, {1500, 150}, {250, 250}, {350, 350}}));
  EXPECT_EQ(clock.elapsed(), 400ms);
  EXPECT_EQ(clock.pending_timers(), 0u);
}

TEST(FakeClock, SleepersWakeWhenVirtualTimePasses) {
  FakeClock clock;
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    clock.sleep_for(2000ms);
    woke = true;
  });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(1999ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(woke);
  clock.advance(1ms);
  sleeper.join();
  EXPECT_TRUE(woke);
}

TEST(FakeInput, PressesReachTheWatch) {
  FakeInput in;
  std::vector<PrimaryButtonEvent> seen;
  in.press({1, 1});  // before the watch: lost, as with the real hook
  ASSERT_TRUE(in.start_primary_button_watch([&](PrimaryButtonEvent e) { seen.push_back(e); }));
  in.press({100, 100});
  in.release({300, 300});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].down);
  EXPECT_EQ(seen[1].position, (PointI{300, 300}));
  EXPECT_EQ(in.cursor_position(), (PointI{300, 300}));
}
