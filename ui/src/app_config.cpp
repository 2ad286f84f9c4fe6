#include "kov/ui/app_config.hpp"

namespace kov::ui {

std::string SemVer::text() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

const WindowConfig* AppConfig::window(std::string_view label) const {
  for (const auto& w : windows)
    if (w.label == label) return &w;
  return nullptr;
}

namespace {

// Both declared windows share everything except size, page, placement and file drops.
WindowConfig tool_window(std::string label, std::string url, double width, double height) {
  WindowConfig w;
  w.label = std::move(label);
  w.url = std::move(url);
  w.title = std::string(kProductName);
  w.width = width;
  w.height = height;
  w.create = true;
  w.center = false;
  w.focus = false;
  w.focusable = true;
  w.transparent = true;
  w.decorations = false;
  w.shadow = false;
  w.always_on_top = true;
  w.always_on_bottom = false;
  w.skip_taskbar = true;
  w.resizable = false;
  w.maximizable = w.minimizable = w.closable = true;
  w.fullscreen = w.maximized = false;
  return w;
}

}  // namespace

AppConfig app_config() {
  AppConfig c;
  c.product_name = std::string(kProductName);
  c.version = SemVer{KOV_VERSION_MAJOR, KOV_VERSION_MINOR, KOV_VERSION_PATCH, {}, {}};
  c.identifier = std::string(kAppIdentifier);
  c.package_name = "kov-convert";
  c.package_authors = "";
  c.package_description = "Kov Convert: a tray file converter for Linux X11 desktops";

  // The wheel is created visible but far off every screen, so its page is loaded and painted before
  // the first gesture; the shell hides it shortly after start-up and moves it under the cursor.
  WindowConfig wheel = tool_window("wheel", "index.html", 320, 320);
  wheel.position = Point{-20000, -20000};
  wheel.visible = true;
  wheel.drag_drop_enabled = true;
  WindowConfig toast = tool_window("toast", "toast.html", 376, 80);
  toast.visible = false;
  toast.drag_drop_enabled = false;
  c.windows = {std::move(wheel), std::move(toast)};

  c.content_security_policy = std::string(kContentSecurityPolicy);
  c.deep_link_schemes = {std::string(kDeepLinkScheme)};
  c.front_end_folder = "ui";
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png"};
  c.default_window_icon = "icons/128x128.png";
  return c;
}

}  // namespace kov::ui
