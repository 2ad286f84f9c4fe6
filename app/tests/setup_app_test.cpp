/*
 * Tests setup_app, the start-up sequence, against the ShellFixture's in-memory desktop, virtual
 * clock and recorders: the order of its steps as the trace records them, the tray menu it builds
 * under the account entries, the tray icon, failures that end it early, the tools-folder variable,
 * the declared windows' styles and the delayed hide of the wheel. Each TEST_F gets the declared
 * windows from SetUp. Tests that need a second, separate setup make their own ShellFixture, whose
 * application is built on its first app() call and has no declared windows. The DeclaredWindows
 * tests use a plain FakeDesktop with the real app config.
 */
#include "start/setup_app.hpp"

#include <gtest/gtest.h>

#include "shell_fixture.hpp"
#include "start/declared_windows.hpp"
#include "wheel/wheel_state.hpp"
#include "wheel/wheel_window.hpp"

namespace {

using kov::desktop::MenuEntry;
using Kind = kov::desktop::MenuEntry::Kind;
using namespace std::chrono_literals;

// KOV_TOOLS_DIR is cleared before and after each test because ensure_tools_dir_variable sets it in
// the real process environment, which outlives any one fixture.
class SetupApp : public ::testing::Test, public kov::test::ShellFixture {
 protected:
  void SetUp() override {
    ::unsetenv("KOV_TOOLS_DIR");
    ASSERT_TRUE(kov::app::create_declared_windows(desk, config).has_value());
  }
  void TearDown() override { ::unsetenv("KOV_TOOLS_DIR"); }
};

TEST_F(SetupApp, RunsItsStepsInOrderAndLogsTheStartLast) {
  // Handing the command line to links before setup queues the deep link; the trace shows setup
  // delivers it after the threads start but before "Kov Convert started" is logged, which the
  // recorder checks by reading the log.
  links.handle_command_line({"/opt/kov/kov_convert", "kovconvert://auth?code=1&state=2"});
  ASSERT_TRUE(kov::app::setup_app(app()).has_value());
  // Both thread steps see tray=1 tool=2 schemes=0: the tray and both tool styles are in place
  // before any thread starts, and the scheme is registered only after spawn_update_thread.
  EXPECT_EQ(trace, (std::vector<std::string>{
                       "auto_update_enabled", "build_account_menu", "start_drag_watch tray=1 tool=2 schemes=0",
                       "start_job_worker", "spawn_update_thread tray=1 tool=2 schemes=0",
                       "deep_link kovconvert://auth?code=1&state=2",  // before the start is logged
                   }));
  EXPECT_EQ(desk.registered_schemes(), std::vector<std::string>{"kovconvert"});
  EXPECT_EQ(log_messages(), std::vector<std::string>{"Kov Convert started"});
}

TEST_F(SetupApp, BuildsTheTrayMenuUnderTheAccountEntries) {
  // These entries are copied into each pass's fresh fixture; this fixture's own application is
  // never set up here.
  account_entries = {MenuEntry{Kind::Item, "account", "Đăng nhập", true, false, {}},
                     MenuEntry{Kind::Item, "usage", "usage", false, false, {}}};
  for (bool on : {true, false}) {
    SCOPED_TRACE(on);
    // Each pass builds its own application, so the tray is made once for each auto_update value
    // that auto_update_enabled reports.
    kov::test::ShellFixture f;
    f.account_entries = account_entries;
    f.auto_update = on;
    ASSERT_TRUE(kov::app::setup_app(f.app()).has_value());
    const auto tray = f.desk.tray();
    ASSERT_TRUE(tray.has_value());
    EXPECT_EQ(tray->tooltip, "Kov Convert");
    // Six entries: the two account entries, a separator, the auto-update check mirroring
    // auto_update, another separator and quit.
    ASSERT_EQ(tray->menu.size(), 6u);
    EXPECT_EQ(tray->menu[0].id, "account");
    EXPECT_EQ(tray->menu[1].id, "usage");
    EXPECT_EQ(tray->menu[2].kind, Kind::Separator);
    EXPECT_EQ(tray->menu[3].kind, Kind::Check);
    EXPECT_EQ(tray->menu[3].id, "auto-update");
    EXPECT_EQ(tray->menu[3].text, "Tự động cập nhật");
    EXPECT_EQ(tray->menu[3].checked, on);
    EXPECT_EQ(tray->menu[4].kind, Kind::Separator);
    EXPECT_EQ(tray->menu[5].kind, Kind::Item);
    EXPECT_EQ(tray->menu[5].id, "quit");
    EXPECT_EQ(tray->menu[5].text, "Thoát Kov Convert");
  }
}

TEST_F(SetupApp, TrayIconIsTheConfiguredIconWhenItIsBesideTheProgram) {
  ASSERT_TRUE(kov::app::setup_app(app()).has_value());
  // The fixture's resource folder is home/prefix and nothing is placed there, so the tray gets an
  // empty icon path.
  EXPECT_EQ(desk.tray()->icon_path, "");  // not there: the tray has no image, and setup goes on

  kov::test::ShellFixture f;
  // The icon is looked for at the config's default_window_icon under the resource folder; any
  // bytes there are enough for it to be used.
  const auto icon = f.home() / "prefix" / *f.config.default_window_icon;
  std::filesystem::create_directories(icon.parent_path());
  std::ofstream(icon) << "png";
  ASSERT_TRUE(kov::app::setup_app(f.app()).has_value());
  EXPECT_EQ(f.desk.tray()->icon_path, icon.string());
}

TEST_F(SetupApp, AMenuOrTrayFailureEndsSetupBeforeAnyThreadStarts) {
  // account_error makes build_account_menu fail, and its message comes back unchanged as setup's
  // error.
  account_error = "account menu broke";
  auto r = kov::app::setup_app(app());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "account menu broke");

  kov::test::ShellFixture f;
  // Here the tray fails instead. build_account_menu has already run by then, but no start_ step
  // may be recorded, nothing logged and no timer left pending.
  f.desk.set_tray_error("no tray");
  auto r2 = kov::app::setup_app(f.app());
  ASSERT_FALSE(r2.has_value());
  EXPECT_EQ(r2.error(), "no tray");
  for (const auto& step : f.trace) EXPECT_FALSE(step.starts_with("start_")) << step;
  EXPECT_EQ(f.log(), "");
  EXPECT_EQ(f.clock.pending_timers(), 0u);
}

TEST_F(SetupApp, ToolsFolderVariable) {
  struct Row {
    std::optional<std::string> before;
    bool resource_ok;
    std::optional<std::string> after;
  };
  // When the variable is unset it becomes the tools folder under the resource folder.
  const std::string beside = (home() / "prefix" / "tools").string();
  // An unset variable gets the path beside the program, a set one is kept even when empty, and
  // when the resource folder cannot be found it stays unset.
  const Row rows[] = {
      {std::nullopt, true, beside},
      {"", true, ""},  // set but empty still counts as set
      {"/mine", true, "/mine"},
      {std::nullopt, false, std::nullopt},
  };
  for (const auto& r : rows) {
    if (r.before)
      ::setenv("KOV_TOOLS_DIR", r.before->c_str(), 1);
    else
      ::unsetenv("KOV_TOOLS_DIR");
    if (!r.resource_ok) desk.set_resource_dir(std::unexpected("no /proc"));
    kov::app::ensure_tools_dir_variable(desk);
    const char* v = std::getenv("KOV_TOOLS_DIR");
    EXPECT_EQ(v ? std::optional<std::string>(v) : std::nullopt, r.after);
  }
}

TEST_F(SetupApp, GivesBothDeclaredWindowsTheToolStyleAndTheirOutlinesAndSkipsMissingOnes) {
  ASSERT_TRUE(kov::app::setup_app(app()).has_value());
  EXPECT_TRUE(desk.window("wheel")->tool_window);
  EXPECT_TRUE(desk.window("toast")->tool_window);
  // Without a compositor only what the pages draw shows: the wheel's disc, the toast's card.
  EXPECT_EQ(desk.window("wheel")->fallback_shape, (kov::desktop::RoundedRect{8, 8, 304, 304, 152}));
  // The wheel's radius of 152 is half of its 304 side, so its outline is a disc; the toast's is a
  // card with corners of 20.
  EXPECT_EQ(desk.window("toast")->fallback_shape, (kov::desktop::RoundedRect{2, 2, 372, 76, 20}));

  // A fixture with no declared windows: setup still succeeds and makes no tool_window or
  // fallback_shape call.
  kov::test::ShellFixture bare;  // no windows at all
  ASSERT_TRUE(kov::app::setup_app(bare.app()).has_value());
  for (const auto& call : bare.desk.calls()) {
    EXPECT_FALSE(call.starts_with("tool_window")) << call;
    EXPECT_FALSE(call.starts_with("fallback_shape")) << call;
  }
}

// The wheel starts visible, parked by create_declared_windows. A timer due at 2000 ms posts the
// hide: at 1999 ms nothing is posted, and at 2000 ms the hide is queued but runs only in
// run_posted, exactly once.
TEST_F(SetupApp, HidesTheWheelTwoSecondsLaterOnTheMainThread) {
  ASSERT_TRUE(kov::app::setup_app(app()).has_value());
  EXPECT_TRUE(desk.window("wheel")->visible);
  clock.advance(1999ms);
  desk.run_posted();
  EXPECT_TRUE(desk.window("wheel")->visible);
  clock.advance(1ms);
  EXPECT_TRUE(desk.window("wheel")->visible);  // posted, not done on the timer's thread
  desk.run_posted();
  EXPECT_FALSE(desk.window("wheel")->visible);
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "hide_wheel_window"), 1);
}

TEST_F(SetupApp, TheStartUpHideLeavesAWheelThatADragOpenedMeanwhile) {
  ASSERT_TRUE(kov::app::setup_app(app()).has_value());
  clock.advance(500ms);
  // The wheel is opened at 500 ms and put in the Dragging phase, so when the start-up hide fires
  // at 2000 ms it leaves the window shown at the position open_wheel gave it.
  kov::app::open_wheel(app(), kov::core::WheelRing::Formats, kov::desktop::PointF{640, 400});
  {
    // The lock lives only in this block, so it is released before the clock runs the timer.
    kov::app::WheelLock wheel(app().wheel_slot());
    wheel->phase = kov::app::WheelPhase::Dragging;  // the files entered it
  }
  clock.advance(1500ms);
  desk.run_posted();
  EXPECT_TRUE(desk.window("wheel")->visible);
  EXPECT_EQ(desk.window("wheel")->position, (kov::desktop::PointI{480, 240}));
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "hide_wheel_window"), 0);
  // The drag's end hides it as usual.
  kov::app::hide_wheel(app());
  desk.run_posted();
  EXPECT_FALSE(desk.window("wheel")->visible);
}

TEST_F(SetupApp, RefusedSchemeRegistrationIsLoggedAndHandOversStillArrive) {
  // A refused registration does not fail setup; the reason is logged ahead of the start message.
  desk.set_register_result(std::unexpected("/h/.config/mimeapps.list is a link"));
  ASSERT_TRUE(kov::app::setup_app(app()).has_value());
  EXPECT_EQ(log_messages(), (std::vector<std::string>{"deep link: register failed: /h/.config/mimeapps.list is a link",
                                                      "Kov Convert started"}));
  // The handover carries the arguments and the folder "/"; the fixture's handler passes it to
  // on_second_instance, which still routes the link to the account once start has been logged.
  desk.second_instance({{"/opt/kov/kov_convert", "kovconvert://auth?x=1"}, "/"});
  EXPECT_EQ(trace.back(), "deep_link kovconvert://auth?x=1 (after start)");
}

// With the app's real config: the wheel is visible but parked at -20000,-20000, the toast is
// hidden, only the wheel accepts file drops, both share the tool-like window flags, and no editor
// window is declared.
TEST(DeclaredWindows, WheelParkedOffScreenAndVisibleToastHiddenOnlyWheelTakesDrops) {
  kov::desktop::FakeDesktop desk;
  ASSERT_TRUE(kov::app::create_declared_windows(desk, kov::ui::app_config()).has_value());
  const auto wheel = desk.window("wheel");
  const auto toast = desk.window("toast");
  ASSERT_TRUE(wheel && toast);
  EXPECT_TRUE(wheel->visible);
  EXPECT_EQ(wheel->position, (kov::desktop::PointI{-20000, -20000}));
  EXPECT_FALSE(toast->visible);
  EXPECT_TRUE(wheel->spec.file_drops);
  EXPECT_FALSE(toast->spec.file_drops);
  EXPECT_EQ(wheel->spec.page, "index.html");
  EXPECT_EQ(toast->spec.page, "toast.html");
  for (const auto* w : {&*wheel, &*toast}) {
    EXPECT_FALSE(w->spec.focus);
    EXPECT_FALSE(w->focused);
    EXPECT_TRUE(w->spec.transparent);
    EXPECT_FALSE(w->spec.decorations);
    EXPECT_TRUE(w->spec.always_on_top);
    EXPECT_TRUE(w->spec.skip_taskbar);
    EXPECT_FALSE(w->spec.resizable);
    EXPECT_EQ(w->spec.title, "Kov Convert");
  }
  EXPECT_FALSE(desk.has_window("editor"));
}

// The creation error is prefixed with the quoted label of the window that failed, here "wheel".
TEST(DeclaredWindows, ACreationFailureNamesTheWindow) {
  kov::desktop::FakeDesktop desk;
  desk.set_create_window_error("no visual");
  auto r = kov::app::create_declared_windows(desk, kov::ui::app_config());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "window \"wheel\": no visual");
}

// desktop_assets keys each embedded asset by its path; equal data() pointers show the brotli bytes
// are referred to, not copied.
TEST(DeclaredWindows, TheLayerGetsEveryPageUnderItsServedPath) {
  const auto table = kov::app::desktop_assets(kov::ui::embedded_assets());
  EXPECT_EQ(table.size(), 9u);
  for (const auto& a : kov::ui::embedded_assets()) {
    auto it = table.find(a.path);
    ASSERT_NE(it, table.end()) << a.path;
    EXPECT_EQ(it->second.mime, a.mime);
    EXPECT_EQ(it->second.brotli.data(), a.brotli.data());
  }
}

}  // namespace
