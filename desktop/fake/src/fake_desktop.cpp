/*
 * Implements the in-memory Desktop. All state sits behind one mutex. Requests that must look as if
 * the main loop ran them go through on_main_sync, which either runs them at once on the main
 * thread or queues them and blocks the caller. Test-driven events check state under the lock,
 * release it, and only then call the base class's deliver or dispatch functions, so handlers never
 * run with the mutex held. Command answers travel through a FakeReply into a shared Answer that
 * the test reads or waits on.
 */
#include "kov/desktop/fake_desktop.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>

#include <fmt/format.h>

#include "kov/desktop/single_instance.hpp"

namespace kov::desktop {

namespace {

// The reply handed to the program: forwards the first answer; unanswered at its end it answers the
// error the real layer sends.
class FakeReply final : public Reply {
 public:
  explicit FakeReply(std::shared_ptr<FakeDesktop::Answer> a) : answer_(std::move(a)) {}
  // Because set() keeps only the first answer, this fallback applies only when the program never
  // replied.
  ~FakeReply() override {
    if (answer_->kind() == FakeDesktop::Answer::Kind::None)
      answer_->set(FakeDesktop::Answer::Kind::Error, std::string(kUnansweredReplyError));
  }
  void json(std::string text) override { answer_->set(FakeDesktop::Answer::Kind::Json, std::move(text)); }
  void bytes(std::vector<std::uint8_t> data, std::string mime) override {
    answer_->set(FakeDesktop::Answer::Kind::Bytes, {}, std::move(data), std::move(mime));
  }
  void error(std::string text) override { answer_->set(FakeDesktop::Answer::Kind::Error, std::move(text)); }

 private:
  std::shared_ptr<FakeDesktop::Answer> answer_;
};

// Flattens the menu tree depth first. Entries without an id are left out, and a repeated id keeps
// the last entry visited.
void collect_menu(const std::vector<MenuEntry>& entries, std::map<std::string, FakeDesktop::MenuItem>& out) {
  for (const auto& e : entries) {
    if (!e.id.empty()) out[e.id] = FakeDesktop::MenuItem{e.kind, e.text, e.enabled, e.checked};
    collect_menu(e.children, out);
  }
}

}  // namespace

// ---- Answer

FakeDesktop::Answer::Kind FakeDesktop::Answer::kind() const {
  std::lock_guard lock(mutex_);
  return kind_;
}
// Returns empty for any other kind, so an error text is never mistaken for JSON.
std::string FakeDesktop::Answer::json() const {
  std::lock_guard lock(mutex_);
  return kind_ == Kind::Json ? text_ : std::string();
}
std::string FakeDesktop::Answer::error() const {
  std::lock_guard lock(mutex_);
  return kind_ == Kind::Error ? text_ : std::string();
}
std::vector<std::uint8_t> FakeDesktop::Answer::bytes() const {
  std::lock_guard lock(mutex_);
  return data_;
}
std::string FakeDesktop::Answer::mime() const {
  std::lock_guard lock(mutex_);
  return mime_;
}
bool FakeDesktop::Answer::wait(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return kind_ != Kind::None; });
}
// Later calls return without effect, so a reply followed by the destructor's fallback still keeps
// the real reply.
void FakeDesktop::Answer::set(Kind kind, std::string text, std::vector<std::uint8_t> data, std::string mime) {
  {
    std::lock_guard lock(mutex_);
    if (kind_ != Kind::None) return;  // only the first answer counts
    kind_ = kind;
    text_ = std::move(text);
    data_ = std::move(data);
    mime_ = std::move(mime);
  }
  // Notifies after the lock is released, so woken waiters do not block on it again at once.
  cv_.notify_all();
}

// ---- FakeDesktop

FakeDesktop::FakeDesktop() : resource_dir_(std::filesystem::path("/opt/kov")) {}
FakeDesktop::~FakeDesktop() = default;

// The notify wakes run_posted_until, which may be waiting on posted_cv_.
void FakeDesktop::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(fn));
  }
  posted_cv_.notify_all();
}

void FakeDesktop::on_main_sync(const std::function<void()>& fn) {
  if (is_main_thread()) {
    fn();
    return;
  }
  // The promise lives in the queued closure: if the fake goes away with the closure still queued,
  // the caller is released with nothing done, as a torn-down test expects.
  auto ran = std::make_shared<std::promise<void>>();
  auto done = ran->get_future();
  // fn is captured by reference. This holds because the caller stays blocked until the closure has
  // run.
  post([&fn, ran] {
    fn();
    ran->set_value();
  });
  // Ends the process rather than hanging the test suite. The message points at the usual cause:
  // the main thread waiting on this caller.
  if (done.wait_for(kMainLoopWait) != std::future_status::ready) {
    std::fprintf(stderr,
                 "FakeDesktop: a request from another thread waited %lld s for the main loop, which never ran "
                 "it (is the main thread waiting for that thread?)\n",
                 static_cast<long long>(kMainLoopWait.count()));
    std::abort();
  }
}

// Recorded at once under the lock, with no trip through the main loop, so emitting from any thread
// never waits.
void FakeDesktop::emit_to(const std::string& label, const std::string& event, std::string payload_json) {
  std::lock_guard lock(mutex_);
  events_.push_back(Event{label, event, std::move(payload_json)});
}

void FakeDesktop::emit_all(const std::string& event, std::string payload_json) {
  std::lock_guard lock(mutex_);
  events_.push_back(Event{std::string(), event, std::move(payload_json)});
}

[[nodiscard]] std::expected<void, std::string> FakeDesktop::do_create_window(const WindowSpec& spec) {
  std::expected<void, std::string> result;
  on_main_sync([&] { result = create_window_now(spec); });
  return result;
}

// A preset scale from set_window_scale applies at creation. A logical position of 380,130 at scale
// 2 is stored as the physical 760,260. The window is focused only if it starts visible and asks
// for focus. Reusing a label replaces the old window.
[[nodiscard]] std::expected<void, std::string> FakeDesktop::create_window_now(const WindowSpec& spec) {
  std::lock_guard lock(mutex_);
  if (create_error_) return std::unexpected(*create_error_);
  Window w;
  w.spec = spec;
  w.visible = spec.visible;
  w.focused = spec.visible && spec.focus;
  w.width = spec.width;
  w.height = spec.height;
  if (auto it = scales_.find(spec.label); it != scales_.end()) w.scale = it->second;
  if (spec.position)
    w.position = PointI{int(std::lround(spec.position->x * w.scale)), int(std::lround(spec.position->y * w.scale))};
  windows_[spec.label] = w;
  calls_.push_back("create " + spec.label);
  return {};
}

bool FakeDesktop::has_window(const std::string& label) {
  bool found = false;
  on_main_sync([&] {
    std::lock_guard lock(mutex_);
    found = windows_.contains(label);
  });
  return found;
}

// The label must name an existing window, because at() throws std::out_of_range otherwise. The
// call is recorded only after the change succeeds.
void FakeDesktop::change_window(const std::string& label, std::string call,
                                const std::function<void(Window&)>& change) {
  std::lock_guard lock(mutex_);
  change(windows_.at(label));
  calls_.push_back(std::move(call));
}

void FakeDesktop::do_move_window(const std::string& label, int x, int y) {
  // The position is taken as already physical, so no scale is applied here.
  change_window(label, fmt::format("move {} {} {}", label, x, y), [x, y](Window& w) { w.position = PointI{x, y}; });
}

void FakeDesktop::do_resize_window(const std::string& label, double width, double height) {
  // fmt prints whole doubles without a fraction, so 500.0 is recorded as "500", as in the calls()
  // example.
  change_window(label, fmt::format("resize {} {} {}", label, width, height), [width, height](Window& w) {
    w.width = width;
    w.height = height;
  });
}

void FakeDesktop::do_show_window(const std::string& label) {
  change_window(label, "show " + label, [](Window& w) { w.visible = true; });
}

void FakeDesktop::do_show_no_activate(const std::string& label, PointerNudge nudge) {
  change_window(label, "show_no_activate " + label + (nudge == PointerNudge::AfterMap ? " nudge" : ""),
                [](Window& w) { w.visible = true; });
}

void FakeDesktop::do_hide_window(const std::string& label) {
  change_window(label, "hide " + label, [](Window& w) {
    w.visible = false;
    w.focused = false;
  });
}

void FakeDesktop::do_focus_window(const std::string& label) {
  // Every window loses focus first, so at most one is focused. A tool window takes none, which
  // leaves no window focused.
  change_window(label, "focus " + label, [this](Window& w) {
    for (auto& [name, other] : windows_) other.focused = false;
    w.focused = !w.tool_window;
  });
}

void FakeDesktop::do_renew_web_process(const std::string& label) {
  // The request is always recorded, but it counts as a renewal only while the window is hidden.
  change_window(label, "renew " + label, [](Window& w) {
    if (!w.visible) ++w.renewals;
  });
}

void FakeDesktop::do_make_tool_window(const std::string& label) {
  change_window(label, "tool_window " + label, [](Window& w) {
    w.tool_window = true;
    w.focused = false;
  });
}

void FakeDesktop::do_set_fallback_shape(const std::string& label, const RoundedRect& outline) {
  change_window(label,
                fmt::format("fallback_shape {} {} {} {} {} {}", label, outline.x, outline.y, outline.width,
                            outline.height, outline.radius),
                [&outline](Window& w) { w.fallback_shape = outline; });
}

// An unknown window gives nullopt, even when set_window_scale stored a scale for its label.
std::optional<double> FakeDesktop::scale_factor(const std::string& label) {
  std::optional<double> scale;
  on_main_sync([&] {
    std::lock_guard lock(mutex_);
    if (auto it = windows_.find(label); it != windows_.end()) scale = it->second.scale;
  });
  return scale;
}

// Monitors are tried in list order, so where they overlap the earlier one wins.
std::optional<Monitor> FakeDesktop::monitor_at(PointF point) {
  std::optional<Monitor> found;
  on_main_sync([&] {
    std::lock_guard lock(mutex_);
    for (const auto& m : monitors_) {
      if (contains(m.geometry, point)) {
        found = m;
        break;
      }
    }
  });
  return found;
}

std::optional<Monitor> FakeDesktop::primary_monitor() {
  std::optional<Monitor> found;
  on_main_sync([&] {
    std::lock_guard lock(mutex_);
    // An unset primary or an index past the list gives nullopt.
    if (primary_ && *primary_ < monitors_.size()) found = monitors_[*primary_];
  });
  return found;
}

[[nodiscard]] std::expected<void, std::string> FakeDesktop::set_tray(const TraySpec& tray) {
  std::expected<void, std::string> result;
  on_main_sync([&] {
    std::lock_guard lock(mutex_);
    // On error, the previous tray and menu stay as they were.
    if (tray_error_) {
      result = std::unexpected(*tray_error_);
      return;
    }
    tray_ = tray;
    // The menu is rebuilt from the new spec, so text, checks and enabled states set earlier
    // through set_menu_* are lost.
    menu_.clear();
    collect_menu(tray.menu, menu_);
  });
  return result;
}

void FakeDesktop::menu_change(const std::string& id, const std::function<void(MenuItem&)>& change) {
  on_main_sync([&] {
    std::lock_guard lock(mutex_);
    // An unknown id is ignored without notice.
    if (auto it = menu_.find(id); it != menu_.end()) change(it->second);
  });
}

void FakeDesktop::set_menu_text(const std::string& id, const std::string& text) {
  menu_change(id, [&](MenuItem& m) { m.text = text; });
}
void FakeDesktop::set_menu_checked(const std::string& id, CheckState state) {
  menu_change(id, [&](MenuItem& m) { m.checked = state == CheckState::Checked; });
}
void FakeDesktop::set_menu_enabled(const std::string& id, ItemState state) {
  menu_change(id, [&](MenuItem& m) { m.enabled = state == ItemState::Enabled; });
}

// Always succeeds, and a later call replaces the earlier instance.
[[nodiscard]] std::expected<void, std::string> FakeDesktop::attach_single_instance(
    std::unique_ptr<SingleInstance> instance) {
  std::lock_guard lock(mutex_);
  instance_ = std::move(instance);
  calls_.push_back("attach_single_instance");
  return {};
}

[[nodiscard]] std::expected<void, std::string> FakeDesktop::register_url_scheme(const std::string& scheme,
                                                                                const SchemeFiles&) {
  std::lock_guard lock(mutex_);
  // The scheme is recorded only when the configured result is a success. The files argument is
  // ignored.
  if (register_result_) registered_.push_back(scheme);
  return register_result_;
}

[[nodiscard]] std::expected<std::filesystem::path, std::string> FakeDesktop::resource_dir() {
  std::lock_guard lock(mutex_);
  return resource_dir_;
}

void FakeDesktop::quit(int code) {
  std::lock_guard lock(mutex_);
  // Only the first code is kept. Later quit() calls do not change it.
  if (!quit_code_) quit_code_ = code;
}

std::function<void()> FakeDesktop::next_posted() {
  std::lock_guard lock(mutex_);
  if (posted_.empty()) return {};
  std::function<void()> fn = std::move(posted_.front());
  posted_.pop_front();
  return fn;
}

// Quit is checked before each closure, so a closure that calls quit() stops the loop before the
// next one. If the queue empties without a quit, the result is 0.
int FakeDesktop::run() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (quit_code_) return *quit_code_;
    }
    auto fn = next_posted();
    if (!fn) return 0;
    fn();
  }
}

// Unlike run(), this ignores quit(). The queue is read again after each closure, so closures
// queued while running also run.
std::size_t FakeDesktop::run_posted() {
  std::size_t ran = 0;
  while (auto fn = next_posted()) {
    fn();
    ++ran;
  }
  return ran;
}

// Alternates between draining the queue and checking done. Between checks it waits at most 5 ms
// for a new post or until the deadline.
bool FakeDesktop::run_posted_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    run_posted();
    if (done()) return true;
    std::unique_lock lock(mutex_);
    // Short waits: `done` may turn true without anything being queued.
    posted_cv_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5)),
                          [&] { return !posted_.empty(); });
    // Gives up only when the queue is empty and the deadline has passed, and still checks done one
    // last time.
    if (posted_.empty() && std::chrono::steady_clock::now() >= deadline) {
      lock.unlock();
      return done();
    }
  }
}

std::size_t FakeDesktop::pending_posts() const {
  std::lock_guard lock(mutex_);
  return posted_.size();
}

void FakeDesktop::deliver(CommandCall call, const std::shared_ptr<Answer>& answer) {
  dispatch_command(std::move(call), std::make_shared<FakeReply>(answer));
}

std::shared_ptr<FakeDesktop::Answer> FakeDesktop::invoke(const std::string& label, const std::string& name,
                                                         std::string json_args) {
  CommandCall call;
  call.window = label;
  call.name = name;
  call.json = std::move(json_args);
  // invoke always marks its body as JSON. invoke_raw is the way to send other content types.
  call.headers["content-type"] = "application/json";
  auto answer = std::make_shared<Answer>();
  deliver(std::move(call), answer);
  return answer;
}

std::shared_ptr<FakeDesktop::Answer> FakeDesktop::invoke_raw(const std::string& label, const std::string& name,
                                                             std::vector<std::uint8_t> body,
                                                             std::map<std::string, std::string> headers) {
  CommandCall call;
  call.window = label;
  call.name = name;
  call.raw = true;
  call.json.clear();
  call.body = std::move(body);
  // Header names are lowercased. If two keys differ only in case, the one whose original key sorts
  // last in the map wins.
  for (auto& [k, v] : headers) {
    std::string low = k;
    for (auto& c : low) c = char(std::tolower(static_cast<unsigned char>(c)));
    call.headers[low] = v;
  }
  // A raw call without a content type is given a generic binary type.
  if (!call.headers.contains("content-type")) call.headers["content-type"] = "application/octet-stream";
  auto answer = std::make_shared<Answer>();
  deliver(std::move(call), answer);
  return answer;
}

bool FakeDesktop::drag(const std::string& label, const FileDragEvent& event) {
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    // Missing windows and windows without file_drops are refused before anything is delivered.
    if (it == windows_.end() || !it->second.spec.file_drops) return false;
  }
  deliver_file_drag(label, event);
  return true;
}

bool FakeDesktop::click_menu(const std::string& id) {
  {
    std::lock_guard lock(mutex_);
    auto it = menu_.find(id);
    if (it == menu_.end() || !it->second.enabled) return false;
    if (it->second.kind == MenuEntry::Kind::Separator || it->second.kind == MenuEntry::Kind::Submenu) return false;
    // The check mark flips under the lock before the handler runs, so the handler sees the new
    // state through menu_item().
    if (it->second.kind == MenuEntry::Kind::Check) it->second.checked = !it->second.checked;
  }
  deliver_menu(id);
  return true;
}

void FakeDesktop::second_instance(const Handover& handover) { deliver_second_instance(handover); }

void FakeDesktop::lose_display() { deliver_display_lost(); }

bool FakeDesktop::close_window(const std::string& label) {
  bool waits = false;
  {
    std::lock_guard lock(mutex_);
    const auto it = windows_.find(label);
    if (it == windows_.end()) return false;
    // A window that waits for its page is hidden and reported as closing first. The closing
    // handler runs without the lock.
    waits = it->second.spec.close_waits_for_page;
    if (waits) {
      it->second.visible = false;
      it->second.focused = false;
      calls_.push_back("closing " + label);
    }
  }
  if (waits) deliver_window_closing(label);
  {
    std::lock_guard lock(mutex_);
    // The closing handler may already have removed the window. In that case the result is false
    // and no closed event is delivered.
    if (windows_.erase(label) == 0) return false;
    calls_.push_back("closed " + label);
  }
  deliver_window_closed(label);
  return true;
}

void FakeDesktop::reload_page(const std::string& label, const std::string& reason, std::chrono::seconds wait) {
  deliver_page_reloaded(label, reason, wait);
}

void FakeDesktop::load_page(const std::string& label) { deliver_page_loaded(label); }

// The primary index defaults to 0. Passing nullopt means no primary monitor.
void FakeDesktop::set_monitors(std::vector<Monitor> monitors, std::optional<std::size_t> primary) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
  primary_ = primary;
}

void FakeDesktop::set_window_scale(const std::string& label, double scale) {
  std::lock_guard lock(mutex_);
  scales_[label] = scale;
  // The scale is kept for windows created later and also applied to an existing one, but an
  // existing position is not rescaled.
  if (auto it = windows_.find(label); it != windows_.end()) it->second.scale = scale;
}

void FakeDesktop::set_create_window_error(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  create_error_ = std::move(error);
}

void FakeDesktop::set_tray_error(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  tray_error_ = std::move(error);
}

void FakeDesktop::set_register_result(std::expected<void, std::string> result) {
  std::lock_guard lock(mutex_);
  register_result_ = std::move(result);
}

void FakeDesktop::set_resource_dir(std::expected<std::filesystem::path, std::string> dir) {
  std::lock_guard lock(mutex_);
  resource_dir_ = std::move(dir);
}

// Returns copies, so a test can inspect them while other threads keep emitting.
std::vector<FakeDesktop::Event> FakeDesktop::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

void FakeDesktop::clear_events() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

std::optional<FakeDesktop::Window> FakeDesktop::window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> FakeDesktop::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeDesktop::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

std::optional<TraySpec> FakeDesktop::tray() const {
  std::lock_guard lock(mutex_);
  return tray_;
}

std::optional<FakeDesktop::MenuItem> FakeDesktop::menu_item(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = menu_.find(id);
  if (it == menu_.end()) return std::nullopt;
  return it->second;
}

std::optional<int> FakeDesktop::quit_code() const {
  std::lock_guard lock(mutex_);
  return quit_code_;
}

std::vector<std::string> FakeDesktop::registered_schemes() const {
  std::lock_guard lock(mutex_);
  return registered_;
}

bool FakeDesktop::single_instance_attached() const {
  std::lock_guard lock(mutex_);
  return instance_ != nullptr;
}

}  // namespace kov::desktop
