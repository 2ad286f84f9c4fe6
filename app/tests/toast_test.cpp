/*
 * Tests the toast: its JSON payload, where it is placed, and how it is shown and hidden on the
 * fixture's fake desktop and clock. toast_payload_json writes a fixed set of keys in a fixed
 * order; toast_position puts the window at the work area's bottom-right corner less a scaled
 * margin; show_toast moves then shows without focus, and posts to the main thread when called from
 * another. show_message_toast sends an update, shows the window and schedules a hide that first
 * emits toast:hide, then hides the window 220 ms later. A newer toast makes any older hide do
 * nothing.
 */
#include "toast/toast.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "shell_fixture.hpp"
#include "start/declared_windows.hpp"

namespace {

using namespace std::chrono_literals;
using kov::app::ToastPayload;
using kov::desktop::FakeDesktop;
using kov::desktop::Monitor;

// Absent error, note and last_output are written as null, and a progress of 1.0 keeps its ".0".
TEST(ToastPayloadJson, HasTheEightKeysInOrderWithNullsForAbsentFields) {
  ToastPayload p;
  p.title = "Converting to JPG";
  p.total = 3;
  p.completed = 1;
  p.progress = 0.37;
  p.running = true;
  EXPECT_EQ(kov::app::toast_payload_json(p),
            R"({"title":"Converting to JPG","completed":1,"total":3,"progress":0.37,"running":true,)"
            R"("error":null,"note":null,"last_output":null})");
  p.error = "boom";
  p.note = "Saved to Downloads";
  p.last_output = "/home/u/Downloads/a b.jpg";
  p.progress = 1.0;
  p.running = false;
  EXPECT_EQ(kov::app::toast_payload_json(p),
            R"({"title":"Converting to JPG","completed":1,"total":3,"progress":1.0,"running":false,)"
            R"("error":"boom","note":"Saved to Downloads","last_output":"/home/u/Downloads/a b.jpg"})");
}

// Progress is written in its shortest round-trip form, so 0.1 + 0.2 gives 0.30000000000000004; NaN
// and infinity become null, since JSON has no such numbers.
TEST(ToastPayloadJson, WritesProgressInItsShortestFormAndNullWhenNotFinite) {
  const struct {
    double progress;
    const char* json;
  } cases[] = {{0.0, "0.0"},           {0.37, "0.37"},
               {1.0, "1.0"},           {0.1 + 0.2, "0.30000000000000004"},
               {std::nan(""), "null"}, {std::numeric_limits<double>::infinity(), "null"}};
  for (const auto& c : cases) {
    ToastPayload p;
    p.progress = c.progress;
    const auto j = nlohmann::json::parse(kov::app::toast_payload_json(p));
    EXPECT_EQ(j["progress"].dump(), c.json) << c.progress;
  }
}

// The lone byte \xE9 is not valid UTF-8; it becomes U+FFFD (EF BF BD) rather than making the
// serialiser throw.
TEST(ToastPayloadJson, APathThatIsNotUtf8IsWrittenWithReplacementCharacters) {
  ToastPayload p;
  p.title = "Zipping";
  p.last_output = std::filesystem::path(std::string("/tmp/caf\xE9.zip"));
  std::string json;
  ASSERT_NO_THROW(json = kov::app::toast_payload_json(p));
  EXPECT_EQ(nlohmann::json::parse(json)["last_output"], "/tmp/caf\xEF\xBF\xBD.zip");
}

// The margin is 16 times the scale, and 0 when the scale is NaN. At scale 1.25 it is 20, so x =
// 100 + 1820 - 376 - 20 = 1524 and y = 1040 - 80 - 20 = 940.
TEST(ToastPosition, KeepsAMarginOf16PixelsTimesTheScaleFromTheWorkAreaCorner) {
  const struct {
    double scale;
    int margin;
  } cases[] = {{1.0, 16}, {1.25, 20}, {1.5, 24}, {2.0, 32}, {std::nan(""), 0}};
  for (const auto& c : cases) {
    const Monitor m{{0, 0, 1920, 1080}, {100, 0, 1820, 1040}, c.scale};
    const auto at = kov::app::toast_position(m, 376, 80);
    EXPECT_EQ(at.x, 100 + 1820 - 376 - c.margin) << c.scale;
    EXPECT_EQ(at.y, 1040 - 80 - c.margin) << c.scale;
  }
}

// The calls are cleared after the windows are made, so each test sees only the toast's own desktop
// calls.
class Toast : public ::testing::Test, public kov::test::ShellFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kov::app::create_declared_windows(desk, config).has_value());
    desk.clear_calls();
  }

  std::vector<std::string> toast_events() {
    std::vector<std::string> out;
    for (const auto& e : desk.events())
      if (e.target == "toast") out.push_back(e.event);
    return out;
  }
  bool shown() { return desk.window("toast")->visible; }
  // Parses the payload of the latest toast:update, or gives null if none was sent.
  nlohmann::json last_update() {
    const auto events = desk.events();
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->event == "toast:update") return nlohmann::json::parse(it->payload);
    return nullptr;
  }
};

TEST_F(Toast, IsPlacedAtThePrimaryWorkAreaCornerInPhysicalPixelsAndShownWithoutFocus) {
  // The second monitor, index 1, is the primary one; its work area starts at 2560,0 and is 3840 by
  // 2100.
  desk.set_monitors({Monitor{{0, 0, 2560, 1440}, {0, 0, 2560, 1400}, 1.0},
                     Monitor{{2560, 0, 3840, 2160}, {2560, 0, 3840, 2100}, 1.5}},
                    1);
  desk.set_window_scale("toast", 1.5);
  kov::app::show_toast(app());
  // 376 x 80 logical at scale 1.5 is 564 x 120; the margin is 24.
  EXPECT_EQ(desk.calls(), (std::vector<std::string>{"move toast 5812 1956", "show_no_activate toast"}));
  EXPECT_TRUE(shown());
  EXPECT_FALSE(desk.window("toast")->focused);
}

TEST_F(Toast, WithoutAPrimaryMonitorIsShownWhereItIs) {
  // With no monitors and no primary, there is no move; the window is only shown.
  desk.set_monitors({}, std::nullopt);
  kov::app::show_toast(app());
  EXPECT_EQ(desk.calls(), std::vector<std::string>{"show_no_activate toast"});
}

TEST_F(Toast, AShowFromAnotherThreadIsCarriedOutOnTheMainThread) {
  // Called off the main thread, show_toast only posts; the window appears once run_posted runs the
  // queue.
  std::thread([this] { kov::app::show_toast(app()); }).join();
  EXPECT_FALSE(shown());
  desk.run_posted();
  EXPECT_TRUE(shown());
}

TEST_F(Toast, MessageToastsCarryTheirTextAsNoteOrErrorAndHideAfterTheirDelay) {
  // A note hides after 3000 ms and an error after 6000 ms, but an error with no text carries
  // neither field and hides after 3000 ms like a note.
  const struct {
    std::optional<std::string> text;
    kov::app::MessageKind kind;
    const char* error;
    const char* note;
    std::chrono::milliseconds hides_after;
  } cases[] = {{"Đã đăng nhập", kov::app::MessageKind::Note, nullptr, "Đã đăng nhập", 3000ms},
               {"Sign-in failed", kov::app::MessageKind::Error, "Sign-in failed", nullptr, 6000ms},
               {std::nullopt, kov::app::MessageKind::Error, nullptr, nullptr, 3000ms}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hides_after.count());
    desk.clear_events();
    kov::app::show_message_toast(app(), "Kov Convert", c.text, c.kind);
    const auto j = last_update();
    EXPECT_EQ(j["title"], "Kov Convert");
    EXPECT_EQ(j["error"], c.error ? nlohmann::json(c.error) : nlohmann::json(nullptr));
    EXPECT_EQ(j["note"], c.note ? nlohmann::json(c.note) : nlohmann::json(nullptr));
    EXPECT_EQ(j["total"], 0);
    EXPECT_EQ(j["running"], false);
    EXPECT_TRUE(shown());

    clock.advance(c.hides_after - 1ms);
    EXPECT_EQ(toast_events(), std::vector<std::string>{"toast:update"});
    clock.advance(1ms);
    EXPECT_EQ(toast_events(), (std::vector<std::string>{"toast:update", "toast:hide"}));
    EXPECT_TRUE(shown());  // the page fades out first
    clock.advance(219ms);
    EXPECT_TRUE(shown());
    clock.advance(1ms);
    EXPECT_FALSE(shown());
  }
}

// The first toast's timer fires at 3000 ms and does nothing; the second's hide event comes at 1000
// + 6000 = 7000 ms, reached by 1000 + 2000 + 3999 + 1, and the window hides 220 ms later.
TEST_F(Toast, ANewerToastOutlivesTheTimersOfOlderOnes) {
  kov::app::show_message_toast(app(), "first", "a", kov::app::MessageKind::Note);
  clock.advance(1000ms);
  kov::app::show_message_toast(app(), "second", "b", kov::app::MessageKind::Error);  // hides after 6000 ms
  clock.advance(2000ms);  // the first timer fires and finds a newer toast
  EXPECT_EQ(toast_events(), (std::vector<std::string>{"toast:update", "toast:update"}));
  EXPECT_TRUE(shown());
  clock.advance(3999ms);
  EXPECT_TRUE(shown());
  clock.advance(1ms);
  EXPECT_EQ(toast_events().back(), "toast:hide");
  clock.advance(220ms);
  EXPECT_FALSE(shown());
}

// The first window hide is due at 3220 ms, but a toast shown at 3100 ms keeps the window up. Its
// own hide event comes at 6100 ms, and the window hides at 6320 ms.
TEST_F(Toast, AToastShownWhileTheOldOneFadesStaysShown) {
  kov::app::show_message_toast(app(), "first", "a", kov::app::MessageKind::Note);
  clock.advance(3000ms);
  EXPECT_EQ(toast_events().back(), "toast:hide");
  clock.advance(100ms);
  kov::app::show_message_toast(app(), "second", "b", kov::app::MessageKind::Note);
  clock.advance(120ms);  // the old hide is due now
  EXPECT_TRUE(shown());
  EXPECT_EQ(toast_events().back(), "toast:update");
  clock.advance(2880ms);
  clock.advance(220ms);
  EXPECT_FALSE(shown());
}

// Advancing the clock from another thread runs the timers there, so the window hide is queued; the
// toast shown before run_posted makes that queued hide give way.
TEST_F(Toast, AHideAlreadyOnItsWayToTheMainThreadYieldsToANewerToast) {
  kov::app::show_message_toast(app(), "first", "a", kov::app::MessageKind::Note);
  // The timers run on another thread here, so the hide is queued for the main thread.
  std::thread([this] { clock.advance(3220ms); }).join();
  EXPECT_TRUE(shown());
  kov::app::show_message_toast(app(), "second", "b", kov::app::MessageKind::Note);
  desk.run_posted();
  EXPECT_TRUE(shown());
}

// After the toast has hidden, an update event sent straight to the page does not make the window
// visible again.
TEST_F(Toast, UpdatesWithoutShowDoNotShowAHiddenWindow) {
  kov::app::show_message_toast(app(), "first", "a", kov::app::MessageKind::Note);
  clock.advance(3220ms);
  ASSERT_FALSE(shown());
  desk.emit_to("toast", "toast:update", kov::app::toast_payload_json(ToastPayload{}));
  EXPECT_FALSE(shown());
}

}  // namespace
