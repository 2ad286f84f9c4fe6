#include "start/declared_windows.hpp"

namespace kov::app {

desktop::WindowSpec window_spec(const ui::WindowConfig& w) {
  desktop::WindowSpec s;
  s.label = w.label;
  s.page = w.url;
  s.title = w.title;
  s.width = w.width;
  s.height = w.height;
  if (w.position) s.position = desktop::PointF{w.position->x, w.position->y};
  s.visible = w.visible;
  s.focus = w.focus;
  s.transparent = w.transparent;
  s.decorations = w.decorations;
  s.always_on_top = w.always_on_top;
  s.skip_taskbar = w.skip_taskbar;
  s.resizable = w.resizable;
  s.file_drops = w.drag_drop_enabled;
  return s;
}

[[nodiscard]] std::expected<void, std::string> create_declared_windows(desktop::Desktop& desk,
                                                                       const ui::AppConfig& config) {
  for (const auto& w : config.windows) {
    if (!w.create) continue;
    if (auto made = desk.create_window(window_spec(w)); !made)
      return std::unexpected("window \"" + w.label + "\": " + made.error());
  }
  return {};
}

desktop::AssetTable desktop_assets(std::span<const ui::Asset> assets) {
  desktop::AssetTable table;
  for (const auto& a : assets) table.emplace(std::string(a.path), desktop::Asset{std::string(a.mime), a.brotli});
  return table;
}

}  // namespace kov::app
