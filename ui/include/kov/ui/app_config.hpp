#pragma once
// The build-time application configuration: identity, the two windows that exist from start-up,
// the content security policy of every page, the deep-link scheme and the icons. Pure data; it
// never changes while the program runs and no file is read for it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kov::ui {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // pre-release part, empty when none
  std::string build;  // build part, empty when none

  // "major.minor.patch", then "-pre" and "+build" when present.
  std::string text() const;
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

struct Point {
  double x, y;
};

// One window the desktop layer creates when the application starts. Sizes and positions are
// logical pixels. Options not listed keep the desktop layer's defaults.
struct WindowConfig {
  std::string label;
  std::string url;  // application page, relative to the page origin
  std::string title;
  double width = 0, height = 0;
  std::optional<Point> position;
  bool create = true;
  bool center = false;
  bool visible = true;
  bool focus = false;
  bool focusable = true;
  bool transparent = false;
  bool decorations = true;
  bool shadow = true;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  bool resizable = true;
  bool maximizable = true, minimizable = true, closable = true;
  bool fullscreen = false, maximized = false;
  bool drag_drop_enabled = false;  // operating-system file drops go to the native side
};

struct AppConfig {
  std::string product_name;
  SemVer version;
  std::string identifier;  // reverse-domain; names the single-instance channel
  std::string package_name;
  std::string package_authors;
  std::string package_description;
  std::vector<WindowConfig> windows;  // "wheel", then "toast"
  std::string content_security_policy;
  std::vector<std::string> deep_link_schemes;
  std::string front_end_folder;
  // Icon files relative to the program's resource folder (the folder of the executable).
  std::vector<std::string> bundle_icons;
  std::optional<std::string> default_window_icon;  // the tray icon's image

  const WindowConfig* window(std::string_view label) const;
};

inline constexpr std::string_view kProductName = "Kov Convert";
inline constexpr std::string_view kAppIdentifier = "app.kovconvert.desktop";
inline constexpr std::string_view kDeepLinkScheme = "kovconvert";
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'; img-src 'self' data: blob:";

// The configuration as the program is built with it.
AppConfig app_config();

}  // namespace kov::ui
