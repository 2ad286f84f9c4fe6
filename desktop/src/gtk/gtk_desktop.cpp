#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <unistd.h>

#include <atomic>

#include "bridge_script.hpp"
#include "command_request.hpp"
#include "detail/gtk_desktop_impl.hpp"
#include "kov/desktop/url_scheme.hpp"

namespace kov::desktop {

namespace {

gboolean run_posted_closure(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_posted_closure(gpointer data) { delete static_cast<std::function<void()>*>(data); }

void on_composited_changed(GdkScreen*, gpointer data) { static_cast<GtkDesktop*>(data)->composited_changed(); }

// The desktop whose display connections this process uses; Xlib's error handler reaches it here.
std::atomic<GtkDesktop*> g_display_owner{nullptr};

// Xlib calls this when a connection to the X server breaks (any connection of the process, on the
// thread that used it). Instead of GDK's plain exit, the program gets to wind its work down first.
int on_display_lost(Display*) {
  static std::atomic<bool> noticed{false};
  if (noticed.exchange(true)) {
    for (;;) ::pause();  // another thread is already ending the process
  }
  if (GtkDesktop* owner = g_display_owner.load()) owner->deliver_display_lost();
  ::_exit(1);
}

[[nodiscard]] std::expected<std::filesystem::path, std::string> own_executable() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("cannot find the executable: " + ec.message());
  return exe;
}

}  // namespace

[[nodiscard]] std::expected<std::unique_ptr<Desktop>, std::string> make_gtk_desktop(int* argc, char*** argv,
                                                                                    DesktopConfig config) {
  XInitThreads();  // the input watch uses Xlib from threads of its own
  // The pages are small: WebKit's painting on the CPU draws them as fast as through the GPU, and the
  // web process then keeps no GPU painting state (about a third less memory, and a first frame that
  // does not wait for it). Its compositor still runs. Set unless the user chose otherwise.
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  // Global input and window placement need X11; under Wayland run through XWayland.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(argc, argv)) {
    const char* display = g_getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return std::unexpected("cannot open an X display: DISPLAY is not set");
    return std::unexpected(std::string("cannot open the X display \"") + display +
                           "\": no X server answers there, or it refused this user");
  }
  auto desktop = std::make_unique<GtkDesktop>(std::move(config));
  g_display_owner.store(desktop.get());
  XSetIOErrorHandler(on_display_lost);  // after GDK has set its own
  return std::unique_ptr<Desktop>(std::move(desktop));
}

GtkDesktop::GtkDesktop(DesktopConfig config) : config_(std::move(config)) {
  content_ = webkit_user_content_manager_new();
  WebKitUserScript* bridge = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, bridge);
  webkit_user_script_unref(bridge);
  settings_ = make_page_settings();
  register_app_scheme(this);
  composited_handler_ =
      g_signal_connect(gdk_screen_get_default(), "composited-changed", G_CALLBACK(on_composited_changed), this);
  text_scale_handler_ = follow_text_scale(this);
}

GtkDesktop::~GtkDesktop() {
  GtkDesktop* self = this;
  g_display_owner.compare_exchange_strong(self, nullptr);
  instance_.reset();  // first: its thread posts to this object
  unregister_app_scheme(this);
  if (composited_handler_) g_signal_handler_disconnect(gdk_screen_get_default(), composited_handler_);
  if (text_scale_handler_) g_signal_handler_disconnect(gtk_settings_get_default(), text_scale_handler_);
  for (auto& [label, w] : windows_) {
    g_signal_handlers_disconnect_matched(w->window, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, w.get());
    release_window_extras(*w);
    gtk_widget_destroy(w->window);
  }
  if (indicator_) g_object_unref(indicator_);
  if (settings_) g_object_unref(settings_);
  if (content_) g_object_unref(content_);
}

void GtkDesktop::post(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted_closure, new std::function<void()>(std::move(fn)),
                  delete_posted_closure);
}

// ---- events

void GtkDesktop::emit_on_main(const std::string* label, const std::string& event, const std::string& payload_json) {
  const std::string script = event_script(event, payload_json);
  for (auto& [name, w] : windows_) {
    if (label && name != *label) continue;
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
}

void GtkDesktop::emit_to(const std::string& label, const std::string& event, std::string payload_json) {
  // Always queued: an emit never waits for the main thread, and keeps its order with other posts.
  post([this, label, event, payload = std::move(payload_json)] { emit_on_main(&label, event, payload); });
}

void GtkDesktop::emit_all(const std::string& event, std::string payload_json) {
  post([this, event, payload = std::move(payload_json)] { emit_on_main(nullptr, event, payload); });
}

// ---- monitors

Monitor monitor_record(GdkMonitor* m) {
  GdkRectangle g, wa;
  gdk_monitor_get_geometry(m, &g);
  gdk_monitor_get_workarea(m, &wa);
  const int s = gdk_monitor_get_scale_factor(m);
  // Pages are drawn larger than GTK's units by the text scale (see page_scale.cpp).
  const double page_scale = s * page_zoom(gdk_display_get_default_screen(gdk_monitor_get_display(m)));
  return Monitor{
      {g.x * s, g.y * s, g.width * s, g.height * s}, {wa.x * s, wa.y * s, wa.width * s, wa.height * s}, page_scale};
}

std::optional<Monitor> GtkDesktop::monitor_at(PointF point) {
  return on_main_sync([point]() -> std::optional<Monitor> {
    GdkDisplay* d = gdk_display_get_default();
    for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i) {
      const Monitor m = monitor_record(gdk_display_get_monitor(d, i));
      if (contains(m.geometry, point)) return m;
    }
    return std::nullopt;
  });
}

std::optional<Monitor> GtkDesktop::primary_monitor() {
  return on_main_sync([]() -> std::optional<Monitor> {
    GdkMonitor* m = gdk_display_get_primary_monitor(gdk_display_get_default());
    if (!m) return std::nullopt;
    return monitor_record(m);
  });
}

// ---- tray

namespace {

void on_menu_activate(GtkMenuItem* item, gpointer data) {
  auto* self = static_cast<GtkDesktop*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "kov-id"));
  if (id) self->deliver_menu(id);
}

void add_entries(GtkDesktop* self, GtkWidget* menu, const std::vector<MenuEntry>& entries,
                 std::map<std::string, GtkMenuItem*>& items) {
  for (const auto& e : entries) {
    GtkWidget* item = nullptr;
    switch (e.kind) {
      case MenuEntry::Kind::Separator: item = gtk_separator_menu_item_new(); break;
      case MenuEntry::Kind::Check:
        item = gtk_check_menu_item_new_with_label(e.text.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), e.checked);  // before the handler exists
        break;
      case MenuEntry::Kind::Item:
      case MenuEntry::Kind::Submenu: item = gtk_menu_item_new_with_label(e.text.c_str()); break;
    }
    if (e.kind == MenuEntry::Kind::Submenu) {
      GtkWidget* sub = gtk_menu_new();
      add_entries(self, sub, e.children, items);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
    } else if (e.kind != MenuEntry::Kind::Separator) {
      g_object_set_data_full(G_OBJECT(item), "kov-id", g_strdup(e.id.c_str()), g_free);
      g_signal_connect(item, "activate", G_CALLBACK(on_menu_activate), self);
    }
    gtk_widget_set_sensitive(item, e.enabled);
    if (!e.id.empty()) items[e.id] = GTK_MENU_ITEM(item);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
}

}  // namespace

[[nodiscard]] std::expected<void, std::string> GtkDesktop::build_tray(const TraySpec& tray) {
  GtkWidget* menu = gtk_menu_new();
  std::map<std::string, GtkMenuItem*> items;
  add_entries(this, menu, tray.menu, items);
  gtk_widget_show_all(menu);
  if (!indicator_) {
    indicator_ = make_tray_indicator(config_.app_id.c_str(), tray.icon_path.c_str());
    if (!indicator_) {
      gtk_widget_destroy(menu);
      return std::unexpected("the tray icon could not be created");
    }
  } else {
    app_indicator_set_icon_full(indicator_, tray.icon_path.c_str(), tray.tooltip.c_str());
  }
  // The indicator's closest thing to a tooltip; the fallback tray icon shows it as its tooltip.
  app_indicator_set_title(indicator_, tray.tooltip.c_str());
  app_indicator_set_menu(indicator_, GTK_MENU(menu));
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  menu_ = menu;
  menu_items_ = std::move(items);
  return {};
}

[[nodiscard]] std::expected<void, std::string> GtkDesktop::set_tray(const TraySpec& tray) {
  return on_main_sync([this, &tray] { return build_tray(tray); });
}

void GtkDesktop::menu_request(const std::string& id, std::function<void(GtkMenuItem*)> fn) {
  on_main_sync([this, &id, &fn] {
    if (auto it = menu_items_.find(id); it != menu_items_.end()) fn(it->second);
  });
}

void GtkDesktop::set_menu_text(const std::string& id, const std::string& text) {
  menu_request(id, [&](GtkMenuItem* item) { gtk_menu_item_set_label(item, text.c_str()); });
}

void GtkDesktop::set_menu_checked(const std::string& id, CheckState state) {
  menu_request(id, [&](GtkMenuItem* item) {
    if (!GTK_IS_CHECK_MENU_ITEM(item)) return;
    // Setting the mark emits "activate"; a programmatic change is not a click.
    g_signal_handlers_block_by_func(item, reinterpret_cast<gpointer>(on_menu_activate), this);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), state == CheckState::Checked);
    g_signal_handlers_unblock_by_func(item, reinterpret_cast<gpointer>(on_menu_activate), this);
  });
}

void GtkDesktop::set_menu_enabled(const std::string& id, ItemState state) {
  menu_request(id, [&](GtkMenuItem* item) { gtk_widget_set_sensitive(GTK_WIDGET(item), state == ItemState::Enabled); });
}

// ---- application

[[nodiscard]] std::expected<void, std::string> GtkDesktop::attach_single_instance(
    std::unique_ptr<SingleInstance> instance) {
  instance_ = std::move(instance);
  // A hand-over is read to its end off the main thread (a slow peer may take seconds), then
  // delivered on the main loop.
  return instance_->serve([this](Handover h) { post([this, h = std::move(h)] { deliver_second_instance(h); }); });
}

[[nodiscard]] std::expected<void, std::string> GtkDesktop::register_url_scheme(const std::string& scheme,
                                                                               const SchemeFiles& files) {
  auto exe = own_executable();
  if (!exe) return std::unexpected(exe.error());
  return kov::desktop::register_url_scheme(scheme, config_.app_name, *exe, files);
}

[[nodiscard]] std::expected<std::filesystem::path, std::string> GtkDesktop::resource_dir() {
  auto exe = own_executable();
  if (!exe) return std::unexpected(exe.error());
  return exe->parent_path();
}

void GtkDesktop::quit(int code) {
  exit_code_ = code;
  post([] { gtk_main_quit(); });
}

int GtkDesktop::run() {
  gtk_main();
  return exit_code_;
}

}  // namespace kov::desktop
