#include "page_session.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <thread>

#include "kov/desktop/gtk_desktop.hpp"
#include "page_observer.hpp"
#include "start/declared_windows.hpp"

namespace kov::webkit_pages {

using namespace kov::app;

namespace {

using Clock = std::chrono::steady_clock;

WebKitWebView* view_of(GtkWidget* toplevel) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(toplevel));
  return child && WEBKIT_IS_WEB_VIEW(child) ? WEBKIT_WEB_VIEW(child) : nullptr;
}

// The layer keeps its windows to itself; its toplevels are found by the page their view shows.
GtkWidget* toplevel_showing(const std::string& page) {
  const std::string suffix = "/" + page;
  GtkWidget* found = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l; l = l->next) {
    WebKitWebView* view = view_of(GTK_WIDGET(l->data));
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    if (uri && std::string_view(uri).ends_with(suffix)) found = GTK_WIDGET(l->data);
  }
  g_list_free(tops);
  return found;
}

void park_pointer() {
  GdkDisplay* display = gdk_display_get_default();
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  GdkScreen* screen = gdk_display_get_default_screen(display);
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!pointer || !monitor) return;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  gdk_device_warp(pointer, screen, area.x + area.width - 1, area.y + area.height - 1);
  gdk_display_flush(display);
}

// A hidden window on a page that does not exist: it only hands over the content manager that
// the layer shares between its windows, so the watcher is in place before any real page loads.
constexpr const char* kProbeLabel = "observer-probe";
constexpr const char* kProbePage = "observer-probe.html";

}  // namespace

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (done()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void pump_for(std::chrono::milliseconds span) {
  pump_until([] { return false; }, span);
}

[[nodiscard]] std::expected<std::unique_ptr<PageSession>, std::string> PageSession::start() {
  auto context = ui::build_app_context(ui::embedded_assets());
  if (!context) return std::unexpected(context.error());
  std::unique_ptr<PageSession> s(new PageSession);
  s->context_ = std::move(*context);
  const ui::AppConfig& c = s->context_.config;

  int argc = 1;
  char arg0[] = "kov_webkit_pages_tests";
  char* args[] = {arg0, nullptr};
  char** argv = args;
  auto made = desktop::make_gtk_desktop(&argc, &argv,
                                        desktop::DesktopConfig{c.product_name, c.identifier, c.content_security_policy,
                                                               desktop_assets(s->context_.assets)});
  if (!made) return std::unexpected("desktop: " + made.error());
  s->desk_ = std::move(*made);

  desktop::Handlers handlers;
  PageSession* self = s.get();
  handlers.on_command = [self](desktop::CommandCall call, desktop::ReplyPtr reply) {
    return self->on_command(std::move(call), std::move(reply));
  };
  s->desk_->set_handlers(std::move(handlers));
  park_pointer();

  desktop::WindowSpec probe;
  probe.label = kProbeLabel;
  probe.page = kProbePage;
  probe.visible = false;
  if (auto made_probe = s->desk_->create_window(probe); !made_probe) return std::unexpected(made_probe.error());
  GtkWidget* top = toplevel_showing(kProbePage);
  WebKitWebView* view = top ? view_of(top) : nullptr;
  if (!view) return std::unexpected("the probe window has no web view");
  s->watched_ = webkit_web_view_get_user_content_manager(view);
  add_page_observer(s->watched_);
  return s;
}

PageSession::~PageSession() {
  // Pages still answering must not reach a session that is gone.
  if (desk_) desk_->set_handlers({});
}

void PageSession::answer(const std::string& command, Responder responder) {
  responders_[command] = std::move(responder);
}

[[nodiscard]] std::expected<void, std::string> PageSession::create_window(const desktop::WindowSpec& spec) {
  if (auto made = desk_->create_window(spec); !made) return made;
  pages_[spec.label] = spec.page;
  GtkWidget* top = toplevel(spec.label);
  WebKitWebView* view = top ? view_of(top) : nullptr;
  if (!view) return std::unexpected("no web view shows " + spec.page);
  if (webkit_web_view_get_user_content_manager(view) != watched_)
    return std::unexpected(
        "the window's page is out of the watcher's reach: the layer no longer shares its content manager");
  return {};
}

[[nodiscard]] std::expected<void, std::string> PageSession::open_tool_window(const std::string& label) {
  const ui::WindowConfig* declared = config().window(label);
  if (declared == nullptr) return std::unexpected("the configuration declares no window " + label);
  if (auto made = create_window(kov::app::window_spec(*declared)); !made) return made;
  desk_->make_tool_window(label);
  if (!pump_until([&] { return ready(label); }, std::chrono::seconds(20))) {
    return std::unexpected("the " + label + " page never ran its scripts\n" + describe(problems()));
  }
  return {};
}

GtkWidget* PageSession::toplevel(const std::string& label) const {
  auto it = pages_.find(label);
  return it == pages_.end() ? nullptr : toplevel_showing(it->second);
}

bool PageSession::ready(const std::string& label) const {
  return std::find(ready_.begin(), ready_.end(), label) != ready_.end();
}

std::vector<RecordedCall> PageSession::calls_named(const std::string& name) const {
  std::vector<RecordedCall> out;
  for (const auto& c : calls_)
    if (c.name == name) out.push_back(c);
  return out;
}

bool PageSession::on_command(desktop::CommandCall call, desktop::ReplyPtr reply) {
  if (call.name == kProblemCommand) {
    auto j = nlohmann::json::parse(call.json, nullptr, false);
    problems_.push_back({call.window, j.value("kind", "?"), j.value("text", call.json)});
    reply->json("null");
    return true;
  }
  if (call.name == kReadyCommand) {
    ready_.push_back(call.window);
    reply->json("null");
    return true;
  }
  calls_.push_back({call.window, call.name, call.json, call.raw});
  auto it = responders_.find(call.name);
  if (it == responders_.end()) return false;
  Answer a = it->second(call);
  if (a.bytes)
    reply->bytes(std::move(*a.bytes), a.mime);
  else
    reply->json(std::move(a.json));
  return true;
}

std::string describe(const std::vector<PageProblem>& problems) {
  std::string text;
  for (const auto& p : problems) text += p.window + ": " + p.kind + ": " + p.text + "\n";
  return text;
}

std::string screenshot_path(const std::string& name) { return std::string(KOV_SCREENSHOT_DIR) + "/" + name + ".png"; }

}  // namespace kov::webkit_pages
