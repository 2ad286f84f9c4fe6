#include "start/setup_app.hpp"

#include <cstdlib>
#include <filesystem>
#include <utility>

#include "application/application.hpp"
#include "base/fatal.hpp"
#include "base/log_line.hpp"
#include "kov/core/try.hpp"
#include "kov/engines/h264_probe.hpp"
#include "links/scheme_files.hpp"
#include "toast/toast.hpp"
#include "tray/tray_menu.hpp"
#include "wheel/wheel_state.hpp"
#include "wheel/wheel_window.hpp"

namespace kov::app {

using namespace kov::engines;

std::string tray_icon_path(Application& app) {
  if (!app.config.default_window_icon) return {};
  auto dir = app.desktop.resource_dir();
  if (!dir) return {};
  const auto path = *dir / *app.config.default_window_icon;
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec) ? path.string() : std::string{};
}

void ensure_tools_dir_variable(desktop::Desktop& desk) {
  if (std::getenv("KOV_TOOLS_DIR")) return;
  auto dir = desk.resource_dir();
  if (!dir) return;
  ::setenv("KOV_TOOLS_DIR", (*dir / "tools").c_str(), 1);
}

namespace {

// Nothing has opened the wheel, or what opened it has hidden it again. Asked on the main thread, where
// the wheel window is shown: an opening after the look is shown after the hide.
bool wheel_not_open(Application& app) {
  WheelLock wheel(app.wheel_slot());
  return !wheel || wheel->phase == WheelPhase::Hidden;
}

}  // namespace

void start_wheel_startup_hide(Application& app) {
  // Hides the parked wheel; a wheel that a drag has opened meanwhile is left to the drag.
  auto started = app.clock.after(std::chrono::seconds(2), [&app] {
    app.desktop.post([&app] {
      if (wheel_not_open(app)) app.hide_wheel_window();
    });
  });
  if (!started) fatal_exit("failed to spawn thread");
}

[[nodiscard]] std::expected<void, std::string> setup_app(Application& app) {
  // Menu and tray icon; any failure here ends start-up.
  const bool auto_update_on = app.updater().auto_update_enabled();
  auto account = KOV_TRY(app.account().build_account_menu(app));
  desktop::TraySpec tray{app.config.product_name, tray_icon_path(app),
                         build_tray_menu(std::move(account), auto_update_on)};
  KOV_TRY(app.desktop.set_tray(tray));

  // Early, so the first video job seldom has to wait for the answer.
  start_h264_encoder_probe(app.engine_env().tools);

  for (const char* label : {kWheelLabel, kToastLabel})
    if (app.desktop.has_window(label)) app.desktop.make_tool_window(label);
  // Without a compositor the see-through windows keep to what their pages draw.
  for (const auto& [label, outline] : {std::pair{kWheelLabel, kWheelOutline}, std::pair{kToastLabel, kToastOutline}})
    if (app.desktop.has_window(label)) app.desktop.set_fallback_shape(label, outline);

  app.start_drag_watch();
  start_wheel_startup_hide(app);
  app.start_job_worker();
  app.updater().spawn_update_thread(app);

  if (auto reg = app.desktop.register_url_scheme(app.deep_links.scheme(), scheme_files(app.environment)); !reg)
    log_line(app.environment, "deep link: register failed: " + reg.error());

  app.deep_links.set_listener([&app](const std::vector<std::string>& urls) {
    for (const auto& url : urls) app.account().handle_auth_deep_link(app, url);
  });

  for (const auto& url : app.deep_links.current()) app.account().handle_auth_deep_link(app, url);

  log_line(app.environment, "Kov Convert started");
  return {};
}

}  // namespace kov::app
