// A real file drag from a GTK drag source (a helper process) driven by XTest through xdotool: the
// drop window reports Enter with the paths, Over, and Drop with the paths; the page never sees it;
// a window without drops reports nothing. Also the global input calls against the same pointer.
#include <gtk/gtk.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <span>
#include <thread>

#include "brotli_test_util.hpp"
#include "kov/desktop/gtk_desktop.hpp"
#include "kov/desktop/x11_input.hpp"
#include "x11/desktop_test.hpp"
#include "x11/loop_timers.hpp"

// Last: Xlib's macros (None, Bool...) would clash with the test framework's names.
#include <X11/Xlib.h>

using namespace kov::desktop;

namespace {

int sh(const std::string& script) { return std::system(script.c_str()); }

// The real GTK desktop serving one page (the caller keeps the compressed bytes alive, as the asset
// table only refers to them); GTK keeps no pointer into the arguments it is started with.
auto make_test_desktop(const char* app_id, std::span<const unsigned char> compressed_page) {
  DesktopConfig config;
  config.app_name = "Kov Convert Test";
  config.app_id = app_id;
  config.csp = "default-src 'self'";
  config.assets["/index.html"] = Asset{"text/html; charset=utf-8", compressed_page};
  int argc = 1;
  char arg0[] = "test";
  char* argv0[] = {arg0, nullptr};
  char** argv = argv0;
  return make_gtk_desktop(&argc, &argv, std::move(config));
}

// The wheel-like window that accepts file drops, 320 x 320 at (400, 300).
WindowSpec drop_window_spec() {
  WindowSpec drop;
  drop.label = "wheel";
  drop.page = "index.html";
  drop.title = "DROP";
  drop.width = drop.height = 320;
  drop.position = PointF{400, 300};
  drop.decorations = false;
  drop.focus = false;
  drop.file_drops = true;
  return drop;
}

// Starts the drag source offering `files` (quoted paths, after `env`: "NAME=value " settings), waits
// until it is ready, plays `gesture` (xdotool commands) in the background and runs the desktop's
// loop until a handler ends it, or for 15 s (code 99). The source is ended afterwards; what it
// printed stays in dir/src.log. Returns the loop's code.
int drag_and_run(Desktop& d, LoopTimers& timers, const std::filesystem::path& dir, const std::string& files,
                 const std::string& gesture, const std::string& env = "") {
  const std::string log = (dir / "src.log").string();
  const std::string pid = (dir / "src.pid").string();
  const std::string script = "( " + env + KOV_DRAG_SOURCE + " " + files + " > '" + log + "' 2>&1 & echo $! > '" + pid +
                             "'; for i in $(seq 50); do grep -q READY '" + log +
                             "' && break; sleep 0.1; done; sleep 1.2; " + gesture + " ) &";
  EXPECT_EQ(sh(script), 0) << "the drag could not be started";
  timers.after(std::chrono::seconds(15), [&d] { d.quit(99); });
  const int code = d.run();
  sh("kill $(cat '" + pid + "') 2>/dev/null");
  return code;
}

// Drags into the real layer's windows, each test with a desktop of its own.
class FileDrag : public DesktopTest {};

}  // namespace

TEST_F(FileDrag, RealDragReachesTheDropWindowWithPaths) {
  const auto dir = std::filesystem::temp_directory_path() / ("kov-drag-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto a = dir / "my photo.heic", b = dir / "doc.pdf";
  std::ofstream(a) << "x";
  std::ofstream(b) << "y";

  const auto page = brotli_compress_for_test("<!doctype html><body>drop page</body>");
  auto made = make_test_desktop("test.kov.drag", page);
  ASSERT_TRUE(made) << made.error();
  auto& d = **made;
  LoopTimers timers;

  const WindowSpec drop = drop_window_spec();
  ASSERT_TRUE(d.create_window(drop));
  WindowSpec plain = drop;
  plain.label = "toast";
  plain.title = "PLAIN";
  plain.position = PointF{900, 300};
  plain.file_drops = false;
  ASSERT_TRUE(d.create_window(plain));

  struct Seen {
    std::string label;
    FileDragEvent ev;
  };
  std::vector<Seen> seen;
  Handlers h;
  h.on_file_drag = [&](const std::string& label, const FileDragEvent& ev) {
    seen.push_back({label, ev});
    if (ev.kind == DragKind::Drop)  // wait a little: nothing may follow a drop
      timers.after(std::chrono::milliseconds(300), [&d] { d.quit(0); });
  };
  d.set_handlers(h);

  // The source window sits at (0,0) 200×200. Press in it, drag over the plain window first, then
  // into the drop window, move inside it, release at its centre.
  const int code = drag_and_run(
      d, timers, dir, "'" + a.string() + "' '" + b.string() + "'",
      "xdotool mousemove 100 100 mousedown 1; "
      "for i in $(seq 1 20); do xdotool mousemove $((100 + i * 45)) $((100 + i * 20)); sleep 0.015; done; sleep 0.2; "
      "for i in $(seq 1 20); do xdotool mousemove $((1000 - i * 21)) $((500 - i * 2)); sleep 0.015; done; sleep 0.2; "
      "xdotool mousemove 560 460; sleep 0.2; xdotool mouseup 1");

  ASSERT_EQ(code, 0) << "no drop arrived";
  for (const auto& s : seen) EXPECT_EQ(s.label, "wheel") << "a window without drops reported a drag";
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front().ev.kind, DragKind::Enter);
  EXPECT_EQ(seen.front().ev.paths, (std::vector<std::string>{a.string(), b.string()}));
  EXPECT_EQ(seen.back().ev.kind, DragKind::Drop);
  EXPECT_EQ(seen.back().ev.paths, (std::vector<std::string>{a.string(), b.string()}));
  EXPECT_NEAR(seen.back().ev.position.x, 160, 3);
  EXPECT_NEAR(seen.back().ev.position.y, 160, 3);
  bool over = false;
  for (const auto& s : seen) over = over || s.ev.kind == DragKind::Over;
  EXPECT_TRUE(over);
  EXPECT_TRUE(std::filesystem::exists(a)) << "the source deleted a dropped file";
  std::ifstream log(dir / "src.log");
  std::string text((std::istreambuf_iterator<char>(log)), {});
  EXPECT_NE(text.find("END 2"), std::string::npos) << "the drop was not a copy: " << text;  // GDK_ACTION_COPY
  std::filesystem::remove_all(dir);
}

// The wheel hides itself mid-drag (its probe found nothing yet) and shows again in the same drag:
// the new showing must start with a fresh Enter carrying the paths, not with Over.
TEST_F(FileDrag, HidingTheWindowMidDragStartsAFreshEnterOnTheNextShow) {
  const auto dir = std::filesystem::temp_directory_path() / ("kov-drag-hide-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto a = dir / "clip.mp4";
  std::ofstream(a) << "x";

  const auto page = brotli_compress_for_test("<!doctype html>");
  auto made = make_test_desktop("test.kov.draghide", page);
  ASSERT_TRUE(made) << made.error();
  auto& d = **made;
  LoopTimers timers;

  const WindowSpec drop = drop_window_spec();
  ASSERT_TRUE(d.create_window(drop));

  std::vector<FileDragEvent> seen;
  Handlers h;
  h.on_file_drag = [&](const std::string&, const FileDragEvent& ev) {
    seen.push_back(ev);
    if (ev.kind == DragKind::Enter && seen.size() == 1) {
      // Hide at once, as the probe does, and show again while the drag goes on.
      d.hide_window("wheel");
      timers.after(std::chrono::milliseconds(500), [&d] { d.show_window("wheel"); });
    }
    if (ev.kind == DragKind::Drop) timers.after(std::chrono::milliseconds(300), [&d] { d.quit(0); });
  };
  d.set_handlers(h);

  // Into the drop window, then small moves inside it for about two seconds, then release.
  const int code = drag_and_run(
      d, timers, dir, "'" + a.string() + "'",
      "xdotool mousemove 100 100 mousedown 1; "
      "for i in $(seq 1 20); do xdotool mousemove $((100 + i * 23)) $((100 + i * 18)); sleep 0.015; done; "
      "for i in $(seq 1 60); do xdotool mousemove $((540 + i % 2 * 8)) $((440 + i % 3 * 6)); sleep 0.035; done; "
      "xdotool mousemove 560 460; sleep 0.2; xdotool mouseup 1");

  ASSERT_EQ(code, 0) << "no drop arrived";
  std::vector<std::size_t> enters;
  for (std::size_t i = 0; i < seen.size(); ++i)
    if (seen[i].kind == DragKind::Enter) enters.push_back(i);
  ASSERT_EQ(enters.size(), 2u) << "the second showing did not start with Enter";
  EXPECT_EQ(seen[enters[1]].paths, std::vector<std::string>{a.string()});
  for (std::size_t i = enters[0] + 1; i < enters[1]; ++i)
    EXPECT_NE(seen[i].kind, DragKind::Over) << "Over while the window was hidden or before the new Enter";
  EXPECT_EQ(seen.back().kind, DragKind::Drop);
  EXPECT_EQ(seen.back().paths, std::vector<std::string>{a.string()});
  std::filesystem::remove_all(dir);
}

// The program hides the wheel 150 ms after the button is released. A source that answers the
// drop's request for the list later than that must not lose the drop: the hide waits until the drop
// has been reported (the window is still up when it is), and then hides the window.
TEST_F(FileDrag, AHideAfterTheReleaseWaitsForADropWhoseDataComesLate) {
  const auto dir = std::filesystem::temp_directory_path() / ("kov-drag-late-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto a = dir / "late.png";
  std::ofstream(a) << "x";

  const auto page = brotli_compress_for_test("<!doctype html>");
  auto made = make_test_desktop("test.kov.draglate", page);
  ASSERT_TRUE(made) << made.error();
  auto& d = **made;
  LoopTimers timers;
  ASSERT_TRUE(d.create_window(drop_window_spec()));
  auto input = make_x11_input();
  ASSERT_TRUE(input) << input.error();

  const auto drop_window_mapped = [] { return mapped_titled("DROP"); };
  std::vector<FileDragEvent> seen;
  bool mapped_at_drop = false;
  Handlers h;
  h.on_file_drag = [&](const std::string&, const FileDragEvent& ev) {
    seen.push_back(ev);
    if (ev.kind == DragKind::Drop) {
      mapped_at_drop = drop_window_mapped();
      timers.after(std::chrono::milliseconds(300), [&d] { d.quit(0); });
    }
  };
  d.set_handlers(h);
  // The release-hide, as the program's drag watch does it. The watch outlives the test: it
  // forgets the desktop and the test's timers once the test is over.
  struct Target {
    std::mutex mutex;  // guards desktop and timers
    Desktop* desktop = nullptr;
    LoopTimers* timers = nullptr;
  };
  auto target = std::make_shared<Target>();
  target->desktop = &d;
  target->timers = &timers;
  ASSERT_TRUE((*input)->start_primary_button_watch([target](PrimaryButtonEvent e) {
    if (e.down) return;
    std::lock_guard lock(target->mutex);
    if (Desktop* desk = target->desktop) {
      desk->post([target] {
        std::lock_guard main_lock(target->mutex);
        if (Desktop* x = target->desktop)
          target->timers->after(std::chrono::milliseconds(150), [x] { x->hide_window("wheel"); });
      });
    }
  }));

  const int code =
      drag_and_run(d, timers, dir, "'" + a.string() + "'",
                   "xdotool mousemove 100 100 mousedown 1; "
                   "for i in $(seq 1 20); do xdotool mousemove $((100 + i * 23)) $((100 + i * 18)); sleep 0.015; done; "
                   "for i in $(seq 1 10); do xdotool mousemove $((540 + i)) $((440 + i)); sleep 0.03; done; "
                   "xdotool mousemove 560 460; sleep 0.2; xdotool mouseup 1",
                   "KOV_DRAGSRC_SLOW_MS=900 ");
  {
    std::lock_guard lock(target->mutex);
    target->desktop = nullptr;
    target->timers = nullptr;
  }

  ASSERT_EQ(code, 0) << "the drop was lost";
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().kind, DragKind::Drop);
  EXPECT_EQ(seen.back().paths, std::vector<std::string>{a.string()});
  EXPECT_TRUE(mapped_at_drop) << "the window was hidden before the drop was reported";
  EXPECT_FALSE(drop_window_mapped()) << "the hide never came";
  std::ifstream log(dir / "src.log");
  std::string text((std::istreambuf_iterator<char>(log)), {});
  EXPECT_NE(text.find("ANSWERED LATE"), std::string::npos) << text;
  EXPECT_NE(text.find("END 2"), std::string::npos) << "the source did not see the drop succeed: " << text;
  std::filesystem::remove_all(dir);
}

namespace {

// A window of the test's own that takes the clicks in an area. A click on the bare desktop belongs to
// the window manager: a right click there opens its menu, which keeps the pointer until it is closed,
// so the next drag (in a later test, or a later run on the same server) would only close it.
class ClickCatcher {
 public:
  ClickCatcher(int x, int y, unsigned width, unsigned height) : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;  // placed and raised as asked, never managed
    attrs.event_mask = ButtonPressMask | ButtonReleaseMask;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), x, y, width, height, 0, CopyFromParent, InputOnly,
                            CopyFromParent, CWOverrideRedirect | CWEventMask, &attrs);
    XMapRaised(display_, window_);
    XSync(display_, False);
  }
  ClickCatcher(const ClickCatcher&) = delete;
  ClickCatcher& operator=(const ClickCatcher&) = delete;
  ~ClickCatcher() {
    if (!display_) return;
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  explicit operator bool() const { return display_ != nullptr; }

 private:
  Display* display_;
  Window window_ = 0;
};

}  // namespace

TEST(GlobalInput, ButtonWatchCursorAndKeys) {
  REQUIRE_DISPLAY();
  const ClickCatcher catcher(0, 0, 200, 200);  // under every click below
  ASSERT_TRUE(catcher);
  auto made = make_x11_input();
  ASSERT_TRUE(made) << made.error();
  auto& in = **made;
  std::mutex m;
  std::condition_variable cv;
  std::vector<PrimaryButtonEvent> events;
  ASSERT_TRUE(in.start_primary_button_watch([&](PrimaryButtonEvent e) {
    std::lock_guard lock(m);
    events.push_back(e);
    cv.notify_all();
  }));
  ASSERT_EQ(sh("xdotool mousemove 50 60 sleep 0.1 mousedown 1 sleep 0.05 mousemove 80 90 sleep 0.1 mouseup 1 "
               "click 3 keydown shift"),
            0);
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return events.size() >= 2; }));
  }
  EXPECT_TRUE(events[0].down);
  EXPECT_EQ(events[0].position, (PointI{50, 60}));
  EXPECT_FALSE(events[1].down);
  EXPECT_EQ(in.cursor_position(), (PointI{80, 90}));
  EXPECT_TRUE(in.keys().shift);
  EXPECT_FALSE(in.keys().ctrl);
  sh("xdotool keyup shift");
  EXPECT_FALSE(in.keys().shift);
  EXPECT_FALSE(in.buttons_swapped());
  in.nudge_pointer();
  EXPECT_EQ(in.cursor_position(), (PointI{80, 90}));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::lock_guard lock(m);
  EXPECT_EQ(events.size(), 2u) << "the right button was taken for the primary one";
}
