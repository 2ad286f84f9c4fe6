// The real layer under an X server: pages from memory under the content security policy, commands
// both ways, events, navigation lock-down, posting from threads, the tray without a tray host, and
// file drags from a real GTK drag source.
#include <gtk/gtk.h>
#include <signal.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "brotli_test_util.hpp"
#include "kov/desktop/gtk_desktop.hpp"
#include "x11/desktop_test.hpp"
#include "x11/loop_timers.hpp"

// Last: Xlib's macros (None, Bool...) would clash with the test framework's names.
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

using namespace kov::desktop;
using nlohmann::json;

namespace {

const char* kCsp =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'; img-src 'self' data: blob:";

// Keeps compressed bytes alive for the table's spans.
struct Pages {
  std::vector<std::vector<std::uint8_t>> store;
  AssetTable table;
  void add(const std::string& path, const std::string& mime, std::string_view text) {
    store.push_back(brotli_compress_for_test(text));
    table[path] = Asset{mime, store.back()};
  }
  // NAME.html and the script it loads, NAME.js.
  void add_page(const std::string& name, std::string_view html, std::string_view js) {
    add("/" + name + ".html", "text/html; charset=utf-8", html);
    add("/" + name + ".js", "text/javascript; charset=utf-8", js);
  }
};

std::unique_ptr<Desktop> make_desktop(Pages& pages) {
  DesktopConfig config;
  config.app_name = "Kov Convert Test";
  config.app_id = "test.kov.desktop";
  config.csp = kCsp;
  config.assets = pages.table;
  int argc = 1;
  char arg0[] = "test";
  char* argv0[] = {arg0, nullptr};
  char** argv = argv0;
  auto d = make_gtk_desktop(&argc, &argv, std::move(config));
  EXPECT_TRUE(d) << (d ? "" : d.error());
  return d ? std::move(*d) : nullptr;
}

WindowSpec page_window(const std::string& label, const std::string& page) {
  WindowSpec spec;
  spec.label = label;
  spec.page = page;
  spec.title = label;
  spec.width = 300;
  spec.height = 200;
  spec.position = PointF{10, 10};
  spec.focus = false;
  return spec;
}

// A see-through, frameless, fixed-size window, as the wheel and the toast are.
WindowSpec see_through_window(const std::string& label, const std::string& page, double width, double height) {
  WindowSpec spec = page_window(label, page);
  spec.width = width;
  spec.height = height;
  spec.transparent = true;
  spec.decorations = false;
  spec.resizable = false;
  return spec;
}

// Ends the loop after `seconds` whatever happens, so a broken page fails instead of hanging; not once
// `timers` are gone.
void quit_after(LoopTimers& timers, Desktop& d, int seconds) {
  timers.after(std::chrono::seconds(seconds), [&d] { d.quit(99); });
}

constexpr const char* kTestHtml = R"(<!doctype html><html><head><meta charset="utf-8">
<script>window.inlineRan = 1;</script>
<script src="test.js"></script></head><body style="background:#fff">test page</body></html>)";

constexpr const char* kTestJs = R"JS(
const violations = [];
document.addEventListener('securitypolicyviolation', e => violations.push(e.violatedDirective));
(async () => {
  const r = {};
  try {
    r.api = Object.keys(window.__KOV__).sort().join(',') + '|' + Object.keys(__KOV__.core).join(',') + '|' +
            Object.keys(__KOV__.event).join(',') + '|' + Object.keys(__KOV__.window).join(',');
    r.echo = await __KOV__.core.invoke('echo', { a: 1, s: 'héllo ✓', n: null });
    try { await __KOV__.core.invoke('fail'); } catch (e) { r.error = e; r.error_type = typeof e; }
    try { await __KOV__.core.invoke('Echo'); } catch (e) { r.unknown = e; }
    const bytes = new Uint8Array([137, 80, 78, 71, 0, 255]);
    const back = await __KOV__.core.invoke('reverse', bytes, { headers: { 'X-Index': '+2' } });
    r.raw_back = Array.from(new Uint8Array(back));
    const got = new Promise(res => __KOV__.event.listen('test:ping', ev => res(ev)));
    const all = new Promise(res => __KOV__.event.listen('test:all', ev => res(ev.payload)));
    const unlisten = await __KOV__.event.listen('test:all', () => { r.called_after_unlisten = true; });
    unlisten();
    r.later = await __KOV__.core.invoke('later');
    r.event = await got;
    r.all = await all;
    try { eval('1'); r.eval_ran = true; } catch (e) { r.eval_ran = false; }
    await new Promise(res => setTimeout(res, 50));
    r.inline_ran = window.inlineRan === 1;
    r.violations = violations;
    r.secure = window.isSecureContext;
    r.origin = location.origin;
  } catch (e) { r.exception = String(e); }
  await __KOV__.core.invoke('done', r);
  location.href = 'file:///etc/hostname';
  setTimeout(() => __KOV__.core.invoke('still_here'), 700);
})();
)JS";

// A second, hidden window: reports which events reach it.
constexpr const char* kOtherHtml = R"(<!doctype html><html><head><script src="other.js"></script></head></html>)";
constexpr const char* kOtherJs = R"JS(
__KOV__.event.listen('test:ping', ev => __KOV__.core.invoke('other_ping', ev.payload));
__KOV__.event.listen('test:all', ev => __KOV__.core.invoke('other_all', { payload: ev.payload }))
  .then(() => __KOV__.core.invoke('other_ready'));
)JS";

// The tests of the real layer, each with a desktop of its own.
class GtkDesktop : public DesktopTest {};

}  // namespace

TEST_F(GtkDesktop, PageCommandsAndEventsUnderThePolicy) {
  Pages pages;
  pages.add_page("test", kTestHtml, kTestJs);
  pages.add_page("other", kOtherHtml, kOtherJs);
  auto d = make_desktop(pages);
  ASSERT_TRUE(d);

  json results;
  CommandCall raw_call;
  bool still_here = false;
  std::vector<std::string> other_seen;
  std::atomic<bool> other_ready{false};
  auto finish_when_complete = [&] {
    if (still_here && other_seen.size() == 2) d->quit(0);
  };
  Handlers h;
  h.on_command = [&](CommandCall call, ReplyPtr reply) {
    if (call.name == "echo")
      reply->json(call.json);
    else if (call.name == "fail")
      reply->error("boom: Nothing to edit");
    else if (call.name == "reverse") {
      raw_call = call;
      reply->bytes({call.body.rbegin(), call.body.rend()});
    } else if (call.name == "later") {
      // Answered from another thread after the events: both arrive in order.
      std::thread([&desk = *d, &other_ready, reply] {
        // Events sent before a page has loaded are lost: wait until the hidden page listens.
        for (int i = 0; i < 300 && !other_ready; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        desk.emit_to("page", "test:ping", R"({"n":1,"s":"</script>\u2028"})");
        desk.emit_to("other", "test:ping", R"({"n":2})");
        desk.emit_all("test:all", "null");
        reply->json(R"({"thread":"worker"})");
      }).detach();
    } else if (call.name == "done") {
      results = json::parse(call.json);
      reply->json("null");
    } else if (call.name == "other_ready") {
      other_ready = true;
      reply->json("null");
    } else if (call.name == "other_ping" || call.name == "other_all") {
      other_seen.push_back(call.window + " " + call.name + " " + call.json);
      reply->json("null");
      finish_when_complete();
    } else if (call.name == "still_here") {
      still_here = true;
      reply->json("null");
      finish_when_complete();
    } else
      return false;
    return true;
  };
  d->set_handlers(h);
  ASSERT_TRUE(d->create_window(page_window("page", "test.html")));
  auto other = page_window("other", "other.html");
  other.visible = false;
  ASSERT_TRUE(d->create_window(other));
  LoopTimers timers;
  quit_after(timers, *d, 8);
  d->run();

  ASSERT_FALSE(results.is_null()) << "the page never reported";
  ASSERT_FALSE(results.contains("exception")) << results.dump();
  EXPECT_EQ(results["api"], "core,event,window|invoke|listen|showAfter,busyWith");
  EXPECT_EQ(results["echo"], json::parse(R"({"a":1,"s":"héllo ✓","n":null})"));
  EXPECT_EQ(results["error"], "boom: Nothing to edit");
  EXPECT_EQ(results["error_type"], "string");
  EXPECT_EQ(results["unknown"], "Command Echo not found");
  EXPECT_EQ(results["raw_back"], json::parse("[255,0,71,78,80,137]"));
  EXPECT_TRUE(raw_call.raw);
  EXPECT_EQ(raw_call.window, "page");
  EXPECT_EQ(raw_call.headers["x-index"], "+2");
  EXPECT_EQ(results["later"], json::parse(R"({"thread":"worker"})"));
  EXPECT_EQ(results["event"], json::parse(R"({"event":"test:ping","payload":{"n":1,"s":"</script>\u2028"}})"));
  EXPECT_TRUE(results["all"].is_null());
  EXPECT_FALSE(results.contains("called_after_unlisten"));
  EXPECT_EQ(results["inline_ran"], false) << "an inline script ran despite the policy";
  EXPECT_EQ(results["eval_ran"], false);
  EXPECT_EQ(results["secure"], true);
  EXPECT_EQ(results["origin"], "app://localhost");
  EXPECT_TRUE(still_here) << "the page navigated away from the app origin";
  EXPECT_EQ(other_seen,
            (std::vector<std::string>{R"(other other_ping {"n":2})", R"(other other_all {"payload":null})"}));
}

TEST_F(GtkDesktop, PostsFromManyThreadsRunOnTheMainThread) {
  Pages pages;
  auto d = make_desktop(pages);
  ASSERT_TRUE(d);
  std::atomic<int> ran{0}, on_main{0};
  constexpr int kThreads = 8, kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i)
        d->post([&] {
          on_main += d->is_main_thread() ? 1 : 0;
          if (++ran == kThreads * kEach) d->quit(0);
        });
    });
  for (auto& t : threads) t.join();
  LoopTimers timers;
  quit_after(timers, *d, 10);
  EXPECT_EQ(d->run(), 0);
  EXPECT_EQ(ran.load(), kThreads * kEach);
  EXPECT_EQ(on_main.load(), kThreads * kEach);
}

TEST_F(GtkDesktop, WindowsMonitorsAndTrayWithoutATrayHost) {
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  Pages pages;
  pages.add("/index.html", "text/html; charset=utf-8", "<!doctype html><p>x</p>");
  auto d = make_desktop(pages);
  ASSERT_TRUE(d);
  std::vector<std::string> clicks;
  Handlers h;
  h.on_menu = [&](const std::string& id) { clicks.push_back(id); };
  d->set_handlers(h);

  auto primary = d->primary_monitor();
  ASSERT_TRUE(primary);
  EXPECT_GT(primary->geometry.width, 0);
  EXPECT_EQ(d->monitor_at({double(primary->geometry.x) + 5, double(primary->geometry.y) + 5}), primary);
  EXPECT_FALSE(d->monitor_at({-50000, -50000}));

  auto wheel = page_window("wheel", "index.html");
  wheel.position = PointF{-20000, -20000};
  wheel.transparent = true;
  wheel.decorations = false;
  wheel.resizable = false;
  wheel.file_drops = true;
  ASSERT_TRUE(d->create_window(wheel));
  EXPECT_FALSE(d->create_window(wheel)) << "a second window with the same label";
  EXPECT_TRUE(d->has_window("wheel"));
  EXPECT_FALSE(d->has_window("editor"));
  EXPECT_EQ(d->scale_factor("wheel"), 1.0);
  d->make_tool_window("wheel");
  d->move_window("wheel", 100, 120);
  d->show_no_activate("wheel");

  TraySpec tray;
  tray.tooltip = "Kov Convert";
  tray.menu = {MenuEntry::item("account", "Đăng nhập"),
               MenuEntry::item("usage", "—", ItemState::Disabled),
               MenuEntry::submenu("languages", "Ngôn ngữ Speak / Text",
                                  {MenuEntry::check("lang:", "Giữ nguyên", CheckState::Checked)}),
               MenuEntry::separator(),
               MenuEntry::check("auto-update", "Tự động cập nhật", CheckState::Checked),
               MenuEntry::separator(),
               MenuEntry::item("quit", "Thoát Kov Convert")};
  auto made = d->set_tray(tray);
  ASSERT_TRUE(made) << made.error();

  // Changes from another thread wait for the main thread, and a programmatic check is no click.
  std::thread([&] {
    d->set_menu_checked("auto-update", CheckState::Unchecked);
    d->set_menu_text("usage", "5 / 60 phút");
    d->set_menu_enabled("account", ItemState::Disabled);
    const bool exists = d->has_window("wheel");
    d->post([&d, exists] { d->quit(exists ? 0 : 2); });
  }).detach();
  LoopTimers timers;
  quit_after(timers, *d, 10);
  EXPECT_EQ(d->run(), 0);
  EXPECT_TRUE(clicks.empty());

  // The window really is where it was asked to be, mapped, and not focused.
  int x = 0, y = 0;
  GtkWindow* found = toplevel_titled("wheel");
  ASSERT_NE(found, nullptr);
  gtk_window_get_position(found, &x, &y);
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 120);
  EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(found)));
  EXPECT_FALSE(gtk_window_get_accept_focus(found));
  EXPECT_EQ(gtk_window_get_type_hint(found), GDK_WINDOW_TYPE_HINT_UTILITY);
  // A window the window manager never places, frames or focuses.
  GdkWindow* gdkw = gtk_widget_get_window(GTK_WIDGET(found));
  XWindowAttributes attrs{};
  ASSERT_TRUE(XGetWindowAttributes(GDK_WINDOW_XDISPLAY(gdkw), GDK_WINDOW_XID(gdkw), &attrs));
  EXPECT_TRUE(attrs.override_redirect);
}

namespace {

constexpr const char* kReadyHtml = R"(<!doctype html><html><head><script src="ready.js"></script></head></html>)";
constexpr const char* kReadyJs = "__KOV__.core.invoke('ready');";

// The pages say "ready" once they run.
void add_ready_page(Pages& pages) { pages.add_page("ready", kReadyHtml, kReadyJs); }

// Each "ready" adds its window's label to `ready`, then `next` runs.
Handlers ready_handlers(std::vector<std::string>& ready, std::function<void()> next) {
  Handlers h;
  h.on_command = [&ready, next = std::move(next)](CommandCall call, ReplyPtr reply) {
    if (call.name != "ready") return false;
    ready.push_back(call.window);
    reply->json("null");
    next();
    return true;
  };
  return h;
}

}  // namespace

TEST_F(GtkDesktop, PagesShareOneWebProcessAndComeBackWhenItDies) {
  Pages pages;
  add_ready_page(pages);
  auto d = make_desktop(pages);
  ASSERT_TRUE(d);

  // Three rounds: the first load, the load after the process died, and the load after it died again
  // at once. A round ends once both pages have loaded and reported ready in it and run in one web
  // process; then the process is killed (or, after the last round, the test ends). WebKit may end a
  // process on its own and load its pages again, each in a new one: the program brings the page back
  // to its sibling's process, and the round waits for that (the test fails if it never comes).
  constexpr std::size_t kRounds = 3;
  const std::set<std::string> both{"toast", "wheel"};
  std::array<std::set<std::string>, kRounds> ready_in, loaded_in;
  std::size_t round = 0;
  std::vector<std::string> ready, reloaded;
  std::vector<std::vector<pid_t>> killed;
  std::string told;  // what happened, in order, for a failure to show
  LoopTimers timers;
  bool looking = false;           // a look at the processes is queued
  std::vector<pid_t> seen_apart;  // the processes last seen running the pages apart
  std::function<void()> next_step = [&] {
    if (looking || round == kRounds || ready_in[round] != both || loaded_in[round] != both) return;
    const std::vector<pid_t> running = web_processes();
    if (running.size() != 1) {  // apart: look again in a moment
      if (running != seen_apart) told += "apart " + testing::PrintToString(running) + "; ";
      seen_apart = running;
      looking = true;
      timers.after(std::chrono::milliseconds(20), [&] {
        looking = false;
        next_step();
      });
      return;
    }
    if (round + 1 == kRounds) {
      d->quit(0);
      return;
    }
    told += "kill " + testing::PrintToString(running) + "; ";
    killed.push_back(running);
    ++round;
    for (pid_t pid : running) ::kill(pid, SIGKILL);
  };
  Handlers h = ready_handlers(ready, [&] {
    told += ready.back() + " ready; ";
    if (round < kRounds) ready_in[round].insert(ready.back());
    next_step();
  });
  h.on_page_loaded = [&](const std::string& label) {
    told += label + " loaded; ";
    if (round < kRounds) loaded_in[round].insert(label);
    next_step();
  };
  h.on_page_reloaded = [&](const std::string& label, const std::string& reason, std::chrono::seconds wait) {
    reloaded.push_back(label + " " + reason + " " + std::to_string(wait.count()));
    told += label + " " + reason + "; ";
  };
  d->set_handlers(h);
  auto toast = page_window("toast", "ready.html");
  toast.transparent = true;
  ASSERT_TRUE(d->create_window(page_window("wheel", "ready.html")));
  ASSERT_TRUE(d->create_window(toast));
  quit_after(timers, *d, 20);
  EXPECT_EQ(d->run(), 0) << "the pages did not come back, or not to one web process";
  SCOPED_TRACE(told);

  EXPECT_EQ(killed.size(), 2u) << "both pages run in one web process, and again after it died";
  for (std::size_t r = 0; r < kRounds; ++r) {
    EXPECT_EQ(ready_in[r], both) << "round " << r;
    EXPECT_EQ(loaded_in[r], both) << "round " << r;
  }
  std::sort(reloaded.begin(), reloaded.end());
  EXPECT_EQ(reloaded,
            (std::vector<std::string>{"toast crashed 0", "toast crashed 1", "wheel crashed 0", "wheel crashed 1"}))
      << "reloaded at once, then a second later when it died again straight away";
}

namespace {

constexpr const char* kSizeHtml = R"(<!doctype html><html><head><script src="size.js"></script></head></html>)";
// The page's own idea of its size, whenever it changes.
constexpr const char* kSizeJs = R"JS(
const report = () => __KOV__.core.invoke('size', { w: innerWidth, h: innerHeight });
addEventListener('resize', report);
report();
)JS";

std::pair<int, int> gtk_size(const char* title) {
  std::pair<int, int> size{0, 0};
  if (GtkWindow* w = toplevel_titled(title)) gtk_window_get_size(w, &size.first, &size.second);
  return size;
}

}  // namespace

// A window that asks for a web process of its own gets one, created first or not, while the others
// go on sharing theirs; the process ends with its window.
TEST_F(GtkDesktop, AWindowMayRunItsPageInAWebProcessOfItsOwn) {
  Pages pages;
  add_ready_page(pages);
  auto d = make_desktop(pages);
  ASSERT_TRUE(d);

  std::vector<std::string> ready;
  d->set_handlers(ready_handlers(ready, [&] {
    if (ready.size() == 3) d->quit(0);
  }));
  auto editor = page_window("editor", "ready.html");
  editor.own_web_process = true;
  ASSERT_TRUE(d->create_window(editor));
  ASSERT_TRUE(d->create_window(page_window("toast", "ready.html")));
  ASSERT_TRUE(d->create_window(page_window("wheel", "ready.html")));
  LoopTimers timers;
  quit_after(timers, *d, 20);
  ASSERT_EQ(d->run(), 0) << "the pages did not load";
  EXPECT_EQ(web_processes().size(), 2u) << "one process for the editor, one for the two others";

  gtk_widget_destroy(GTK_WIDGET(toplevel_titled("editor")));
  EXPECT_TRUE(spin_until([] { return web_processes().size() == 1; }, std::chrono::seconds(10)))
      << "the editor's process ended with its window";
  EXPECT_FALSE(d->has_window("editor"));
}

namespace {

// A page with work under way from its start until it hears "finish".
constexpr const char* kBusyHtml = R"(<!doctype html><html><head><script src="busy.js"></script></head></html>)";
constexpr const char* kBusyJs = R"JS(
__KOV__.window.busyWith(new Promise(done => __KOV__.event.listen('finish', done)));
__KOV__.core.invoke('ready');
)JS";

std::vector<pid_t> sorted(std::vector<pid_t> v) {
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace

// A hidden window's own web process is renewed only once its page has finished its work, and not at
// all when the window is shown first; the page comes back in a new process, hidden, and nothing is
// reported as a crash. A window sharing its process keeps it.
TEST_F(GtkDesktop, AHiddenWindowsOwnProcessIsRenewedOnceItsPageHasFinished) {
  Pages pages;
  add_ready_page(pages);
  pages.add_page("busy", kBusyHtml, kBusyJs);
  auto d = make_desktop(pages);
  ASSERT_TRUE(d);

  std::vector<std::string> ready, reloaded;
  Handlers h = ready_handlers(ready, [] {});
  h.on_page_reloaded = [&](const std::string& label, const std::string& reason, std::chrono::seconds) {
    reloaded.push_back(label + " " + reason);
  };
  d->set_handlers(h);
  auto editor = page_window("editor", "busy.html");
  editor.own_web_process = true;
  ASSERT_TRUE(d->create_window(editor));
  ASSERT_TRUE(d->create_window(page_window("wheel", "ready.html")));
  ASSERT_TRUE(spin_until([&] { return ready.size() == 2 && web_processes().size() == 2; }, std::chrono::seconds(20)))
      << "the pages did not load";
  const auto at_start = sorted(web_processes());
  auto mapped = [] { return mapped_titled("editor"); };
  ASSERT_TRUE(spin_until(mapped, std::chrono::seconds(5)));
  auto settle = [] { turn_loop_for(std::chrono::milliseconds(1500)); };

  // Busy, then shown again before it has finished: the renewal is dropped.
  d->hide_window("editor");
  d->renew_web_process("editor");
  d->renew_web_process("wheel");
  settle();
  EXPECT_EQ(sorted(web_processes()), at_start) << "the page's work goes on in its process";
  d->show_window("editor");
  d->emit_to("editor", "finish", "null");
  settle();
  EXPECT_EQ(sorted(web_processes()), at_start) << "a window shown keeps its page";

  // Hidden again with nothing under way: a new process, the page loaded again in it, still hidden.
  d->hide_window("editor");
  d->renew_web_process("editor");
  ASSERT_TRUE(spin_until([&] { return ready.size() == 3; }, std::chrono::seconds(20))) << "the page did not come back";
  const auto renewed = sorted(web_processes());
  ASSERT_EQ(renewed.size(), 2u);
  std::vector<pid_t> kept;
  std::set_intersection(at_start.begin(), at_start.end(), renewed.begin(), renewed.end(), std::back_inserter(kept));
  EXPECT_EQ(kept.size(), 1u) << "the editor's process is new, the wheel's the same";
  EXPECT_EQ(ready.back(), "editor");
  EXPECT_FALSE(mapped());
  EXPECT_TRUE(reloaded.empty()) << "a renewal is no crash";

  // A page never shown in its new process is left as it is.
  d->renew_web_process("editor");
  settle();
  EXPECT_EQ(sorted(web_processes()), renewed);
}

// A window whose page may have work under way, closed by the user, is hidden at once and goes only once
// its page has finished that work: the program hears of the close first, of the window's end last. A
// show before then keeps the window, its page and its process.
TEST_F(GtkDesktop, AWindowTheUserClosesGoesOnlyOnceItsPageHasFinished) {
  Pages pages;
  pages.add_page("busy", kBusyHtml, kBusyJs);
  auto d = make_desktop(pages);
  ASSERT_TRUE(d);
  std::vector<std::string> ready, heard;
  Handlers h = ready_handlers(ready, [] {});
  h.on_window_closing = [&](const std::string& label) { heard.push_back("closing " + label); };
  h.on_window_closed = [&](const std::string& label) { heard.push_back("closed " + label); };
  d->set_handlers(h);
  auto editor = page_window("editor", "busy.html");
  editor.own_web_process = true;
  editor.close_waits_for_page = true;
  auto mapped = [] { return mapped_titled("editor"); };
  auto settle = [] { turn_loop_for(std::chrono::milliseconds(1500)); };

  struct Case {
    const char* what;
    bool shown_again;  // shown again before the page has finished
  };
  for (const Case c : {Case{"closed", false}, Case{"closed, then shown again", true}}) {
    SCOPED_TRACE(c.what);
    heard.clear();
    const std::size_t loaded = ready.size();
    ASSERT_TRUE(d->create_window(editor));
    ASSERT_TRUE(spin_until([&] { return ready.size() == loaded + 1 && mapped(); }, std::chrono::seconds(20)))
        << "the page did not load, or its window was not shown";
    const auto running = web_processes();
    gtk_window_close(toplevel_titled("editor"));
    ASSERT_TRUE(spin_until([&] { return !mapped(); }, std::chrono::seconds(5))) << "the close hides the window";
    settle();
    EXPECT_EQ(heard, std::vector<std::string>{"closing editor"});
    EXPECT_TRUE(d->has_window("editor")) << "the page's work goes on";
    EXPECT_EQ(web_processes(), running);
    if (c.shown_again) d->show_window("editor");
    d->emit_to("editor", "finish", "null");
    if (c.shown_again) {
      settle();
      EXPECT_EQ(heard, std::vector<std::string>{"closing editor"});
      EXPECT_TRUE(d->has_window("editor"));
      EXPECT_TRUE(mapped());
      gtk_widget_destroy(GTK_WIDGET(toplevel_titled("editor")));  // the next case builds its own
      ASSERT_TRUE(spin_until([&] { return !d->has_window("editor"); }, std::chrono::seconds(5)));
    } else {
      EXPECT_TRUE(spin_until([&] { return !d->has_window("editor"); }, std::chrono::seconds(10)))
          << "the window goes once its page has finished";
      EXPECT_EQ(heard, (std::vector<std::string>{"closing editor", "closed editor"}));
    }
  }
}

// A window resized while hidden (sized at once, before GTK would) and shown takes the next size asked for
// while it is shown, also when that is the size GTK asked the X server for before: a reused editor grown
// for an Add Background shrinks again for the next Crop.
TEST_F(GtkDesktop, AShownWindowTakesTheSizeItHadBeforeItWasResizedHidden) {
  Pages pages;
  add_ready_page(pages);
  auto d = make_desktop(pages);
  ASSERT_TRUE(d);
  std::vector<std::string> ready;
  d->set_handlers(ready_handlers(ready, [] {}));
  ASSERT_TRUE(d->create_window(page_window("editor", "ready.html")));
  auto x_height = [] {
    GtkWindow* w = toplevel_titled("editor");
    GdkWindow* gdkw = w ? gtk_widget_get_window(GTK_WIDGET(w)) : nullptr;
    return gdkw && gtk_widget_get_mapped(GTK_WIDGET(w)) ? gdk_window_get_height(gdkw) : 0;
  };
  ASSERT_TRUE(spin_until([&] { return ready.size() == 1 && x_height() > 0; }, std::chrono::seconds(20)));
  const int small = x_height();
  d->hide_window("editor");
  d->resize_window("editor", 300, 260);
  d->show_window("editor");
  ASSERT_TRUE(spin_until([&] { return x_height() > small; }, std::chrono::seconds(10))) << "the window did not grow";
  const int grown = x_height();
  d->resize_window("editor", 300, 200);
  EXPECT_TRUE(spin_until([&] { return x_height() == small; }, std::chrono::seconds(5)))
      << "still " << x_height() << " high, not " << small << " (grown: " << grown << ")";
}

// A window built shown and given the focus at once (the editor built for an edit that came before one
// was prepared) is shown as every window is: its page counts as shown, and its process is renewed once
// it is hidden, so that its next show cannot start from the picture its page drew for the last one.
TEST_F(GtkDesktop, AWindowFocusedAsItIsBuiltIsShownLikeAnyOther) {
  Pages pages;
  add_ready_page(pages);
  auto d = make_desktop(pages);
  ASSERT_TRUE(d);
  std::vector<std::string> ready;
  d->set_handlers(ready_handlers(ready, [] {}));
  auto editor = page_window("editor", "ready.html");
  editor.own_web_process = true;
  ASSERT_TRUE(d->create_window(editor));
  d->focus_window("editor");
  auto mapped = [] { return mapped_titled("editor"); };
  ASSERT_TRUE(spin_until([&] { return ready.size() == 1 && mapped(); }, std::chrono::seconds(20)))
      << "the page did not load, or its window was not shown";
  const auto shown = web_processes();
  ASSERT_EQ(shown.size(), 1u);

  d->hide_window("editor");
  d->renew_web_process("editor");
  ASSERT_TRUE(spin_until([&] { return ready.size() == 2; }, std::chrono::seconds(20)))
      << "the page shown kept its process";
  EXPECT_TRUE(spin_until(
      [&] {
        const auto now = web_processes();
        return now.size() == 1 && now != shown;
      },
      std::chrono::seconds(10)));
  EXPECT_FALSE(mapped());
}

// WebKit draws pages larger by the desktop's text scale (GTK's font resolution over 96 dpi), and
// follows it when the desktop changes it: every window keeps exactly its page's size in page pixels,
// and the scales the program is told are the ones its pages are drawn at.
TEST_F(GtkDesktop, WindowsFollowTheScaleTheirPagesAreDrawnAt) {
  Pages pages;
  pages.add_page("size", kSizeHtml, kSizeJs);
  auto d = make_desktop(pages);
  ASSERT_TRUE(d);
  std::map<std::string, std::pair<int, int>> page_size;
  Handlers h;
  h.on_command = [&](CommandCall call, ReplyPtr reply) {
    if (call.name != "size") return false;
    const json size = json::parse(call.json);
    page_size[call.window] = {size["w"].get<int>(), size["h"].get<int>()};
    reply->json("null");
    return true;
  };
  d->set_handlers(h);

  GtkSettings* settings = gtk_settings_get_default();
  int desktop_dpi = 0;
  g_object_get(settings, "gtk-xft-dpi", &desktop_dpi, nullptr);
  // The settings outlive the test: the desktop's own text scale comes back however the test ends.
  struct RestoreDpi {
    GtkSettings* settings;
    int dpi;
    ~RestoreDpi() { g_object_set(settings, "gtk-xft-dpi", dpi, nullptr); }
  } restore_dpi{settings, desktop_dpi};
  auto at_text_dpi = [&](int dpi) { g_object_set(settings, "gtk-xft-dpi", dpi * 1024, nullptr); };
  at_text_dpi(96);
  const auto geometry = d->primary_monitor().value().geometry;

  // An ordinary window (the editor's kind) and a see-through tool window with an outline.
  auto editor = page_window("editor", "size.html");
  auto tool = see_through_window("tool", "size.html", 376, 80);
  ASSERT_TRUE(d->create_window(editor));
  ASSERT_TRUE(d->create_window(tool));
  d->make_tool_window("tool");
  d->set_fallback_shape("tool", RoundedRect{2, 2, 372, 76, 20});

  struct Case {
    int dpi;
    double scale;
  };
  for (const Case c : {Case{96, 1.0}, Case{144, 1.5}, Case{192, 2.0}, Case{72, 0.75}, Case{120, 1.25}}) {
    SCOPED_TRACE("text at " + std::to_string(c.dpi) + " dpi");
    at_text_dpi(c.dpi);
    const std::pair<int, int> editor_gtk{int(std::lround(300 * c.scale)), int(std::lround(200 * c.scale))};
    const std::pair<int, int> tool_gtk{int(std::lround(376 * c.scale)), int(std::lround(80 * c.scale))};
    const bool settled = spin_until(
        [&] {
          return page_size["editor"] == std::pair{300, 200} && page_size["tool"] == std::pair{376, 80} &&
                 gtk_size("editor") == editor_gtk && gtk_size("tool") == tool_gtk;
        },
        std::chrono::seconds(5));
    EXPECT_TRUE(settled) << "editor page " << page_size["editor"].first << "x" << page_size["editor"].second << " in "
                         << gtk_size("editor").first << "x" << gtk_size("editor").second << ", tool page "
                         << page_size["tool"].first << "x" << page_size["tool"].second << " in "
                         << gtk_size("tool").first << "x" << gtk_size("tool").second;
    EXPECT_DOUBLE_EQ(d->scale_factor("tool").value_or(0), c.scale);
    const auto monitor = d->primary_monitor();
    ASSERT_TRUE(monitor);
    EXPECT_DOUBLE_EQ(monitor->scale, c.scale);
    EXPECT_EQ(monitor->geometry, geometry) << "monitors stay in physical pixels";
  }

  // A resize asks for page pixels too.
  d->resize_window("editor", 320, 240);
  EXPECT_TRUE(spin_until(
      [&] {
        return page_size["editor"] == std::pair{320, 240} && gtk_size("editor") == std::pair{400, 300};
      },
      std::chrono::seconds(5)))
      << "page " << page_size["editor"].first << "x" << page_size["editor"].second << " in " << gtk_size("editor").first
      << "x" << gtk_size("editor").second;
}

namespace {

// Handlers that answer each named command with null once its action has run; other commands are unknown.
Handlers answering(std::map<std::string, std::function<void()>> actions) {
  Handlers h;
  h.on_command = [actions = std::move(actions)](CommandCall call, ReplyPtr reply) {
    const auto it = actions.find(call.name);
    if (it == actions.end()) return false;
    it->second();
    reply->json("null");
    return true;
  };
  return h;
}

// Creates the see-through tool window "tool", 200 x 100, with `page` and `outline`, and shows it at (40, 40)
// as the wheel is shown; its toplevel (nullptr when it could not be made).
GtkWidget* show_see_through_tool(Desktop& d, const std::string& page, const RoundedRect& outline) {
  if (!d.create_window(see_through_window("tool", page, 200, 100))) return nullptr;
  d.make_tool_window("tool");
  d.set_fallback_shape("tool", outline);
  d.move_window("tool", 40, 40);
  d.show_no_activate("tool");
  return GTK_WIDGET(toplevel_titled("tool"));
}

constexpr const char* kLeavingHtml = R"(<!doctype html><html><head><script src="leaving.js"></script></head>
<body><p>leaving</p></body></html>)";
// A fade-out on the way out, as the wheel's and the toast's pages have; the page says when it ended.
constexpr const char* kLeavingJs = R"JS(
__KOV__.event.listen('test:leave', () => {
  document.body.animate([{ opacity: 1 }, { opacity: 0 }], 150).finished.then(() => __KOV__.core.invoke('faded'));
}).then(() => __KOV__.core.invoke('ready'));
)JS";

}  // namespace

// Without a compositor, a see-through window on its way out has nothing of it on the screen at once,
// yet its page goes on drawing until it has settled (WebKit draws on only once its last picture has
// been drawn), and once unmapped the window holds its outline again on the X server, so that it is
// mapped with it the next time: a drag source looks there for it as soon as it is mapped.
TEST_F(GtkDesktop, ASeeThroughWindowLeavesWithItsPageDrawingAndReturnsWithItsOutline) {
  Pages pages;
  pages.add_page("leaving", kLeavingHtml, kLeavingJs);
  auto d = make_desktop(pages);
  ASSERT_TRUE(d);
  if (gdk_screen_is_composited(gdk_screen_get_default())) GTEST_SKIP() << "for a screen without a compositor";
  GtkWidget* window = nullptr;
  bool ready = false;
  std::optional<bool> faded_while_mapped;
  d->set_handlers(answering({{"ready", [&] { ready = true; }},
                             {"faded", [&] { faded_while_mapped = window && gtk_widget_get_mapped(window); }}}));

  window = show_see_through_tool(*d, "leaving.html", RoundedRect{10, 10, 180, 80, 20});
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(spin_until([&] { return ready && gtk_widget_get_mapped(window); }, std::chrono::seconds(10)));
  turn_loop_for(std::chrono::milliseconds(500));  // the show settles

  d->emit_to("tool", "test:leave", "null");
  d->hide_window("tool");
  ASSERT_TRUE(spin_until([&] { return !gtk_widget_get_mapped(window); }, std::chrono::seconds(5)));
  EXPECT_EQ(faded_while_mapped, std::optional<bool>(true)) << "the page stopped drawing on its way out";

  GdkWindow* gdkw = gtk_widget_get_window(window);
  int rectangles = 0, ordering = 0;
  if (XRectangle* r =
          XShapeGetRectangles(GDK_WINDOW_XDISPLAY(gdkw), GDK_WINDOW_XID(gdkw), ShapeBounding, &rectangles, &ordering))
    XFree(r);
  EXPECT_GT(rectangles, 0) << "unmapped with the empty outline of its way out";
}

namespace {

constexpr const char* kArrivingHtml = R"(<!doctype html><html><head><script src="arriving.js"></script></head>
<body style="margin:0"><div id="card" style="position:fixed;inset:0;background:#f00"></div></body></html>)";
// A red card that arrives with a long fade-in of its own, and leaves with a fade-out; the page says
// when each ended.
constexpr const char* kArrivingJs = R"JS(
const card = () => document.getElementById('card');
__KOV__.event.listen('test:arrive', () => {
  card().animate([{ opacity: 0.8 }, { opacity: 1 }], 1500).finished.then(() => __KOV__.core.invoke('arrived'));
});
__KOV__.event.listen('test:leave', () => {
  card().animate([{ opacity: 1 }, { opacity: 0 }], 800).finished.then(() => __KOV__.core.invoke('faded'));
}).then(() => __KOV__.core.invoke('ready'));
)JS";

// Whether the screen shows the card's red at (x, y): without a compositor, what the user sees.
bool shows_red(int x, int y) {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return false;
  const unsigned long p = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return ((p >> 16) & 0xff) > 150 && ((p >> 8) & 0xff) < 90 && (p & 0xff) < 90;
}

}  // namespace

// A see-through window being shown draws nothing of its page until the page has drawn itself afresh.
// It waits for what its page was still animating when the show began (a fade-out that the show cut
// short), but not for what the page starts on what it is sent with the show: that is seen as it runs
// (the toast sliding in), from the page's first frame.
TEST_F(GtkDesktop, AShownSeeThroughWindowWaitsForAnimationsUnderWayButNotForItsOwnArrival) {
  Pages pages;
  pages.add_page("arriving", kArrivingHtml, kArrivingJs);
  auto d = make_desktop(pages);
  ASSERT_TRUE(d);
  if (gdk_screen_is_composited(gdk_screen_get_default())) GTEST_SKIP() << "reads the screen without a compositor";
  bool ready = false, arrived = false, faded = false;
  d->set_handlers(answering(
      {{"ready", [&] { ready = true; }}, {"arrived", [&] { arrived = true; }}, {"faded", [&] { faded = true; }}}));

  GtkWidget* window = show_see_through_tool(*d, "arriving.html", RoundedRect{0, 0, 200, 100, 10});
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(spin_until([&] { return ready && shows_red(140, 90); }, std::chrono::seconds(10)));
  d->hide_window("tool");
  ASSERT_TRUE(spin_until([&] { return !gtk_widget_get_mapped(window); }, std::chrono::seconds(5)));

  // Shown with its arrival, as the toast is: the show and then the event posted from another thread. The
  // card is on the screen while its fade-in still runs.
  std::thread([&] {
    d->post([&] { d->show_no_activate("tool"); });
    d->emit_to("tool", "test:arrive", "null");
  }).join();
  bool red_before_arrived = false;
  ASSERT_TRUE(spin_until(
      [&] {
        if (!arrived && shows_red(140, 90)) red_before_arrived = true;
        return arrived;
      },
      std::chrono::seconds(10)));
  EXPECT_TRUE(red_before_arrived) << "the window showed nothing of its page until its arrival had ended";

  // Shown again 150 ms into a fade-out on its way out: nothing of the fading card is drawn, only the card
  // once the fade-out has ended.
  d->emit_to("tool", "test:leave", "null");
  d->hide_window("tool");
  turn_loop_for(std::chrono::milliseconds(150));
  ASSERT_FALSE(faded);
  d->show_no_activate("tool");
  bool red_before_faded = false;
  ASSERT_TRUE(spin_until(
      [&] {
        if (!faded && shows_red(140, 90)) red_before_faded = true;
        return faded && shows_red(140, 90);
      },
      std::chrono::seconds(10)));
  EXPECT_FALSE(red_before_faded) << "the window showed its page fading out from before the show";
}
