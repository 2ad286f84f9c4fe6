#pragma once
// The real desktop layer: GTK 3, WebKitGTK 4.1, libayatana-appindicator3 and X11.

#include <expected>
#include <memory>
#include <string>

#include "kov/desktop/assets.hpp"
#include "kov/desktop/desktop.hpp"

namespace kov::desktop {

struct DesktopConfig {
  std::string app_name;  // product name: tray title, desktop entry name
  std::string app_id;    // reverse-domain identifier
  std::string csp;       // Content-Security-Policy sent with every HTML page
  AssetTable assets;
};

// Initialises GTK (needs a display) and returns the layer. Call on the thread that will run the loop.
[[nodiscard]] std::expected<std::unique_ptr<Desktop>, std::string> make_gtk_desktop(int* argc, char*** argv,
                                                                                    DesktopConfig config);

}  // namespace kov::desktop
