#pragma once
// The bridge from the build-time configuration to the desktop layer: the declared windows as the
// layer builds them, and the embedded pages as its asset table.

#include <expected>
#include <span>
#include <string>

#include "kov/desktop/assets.hpp"
#include "kov/desktop/desktop.hpp"
#include "kov/ui/app_config.hpp"
#include "kov/ui/asset_table.hpp"

namespace kov::app {

desktop::WindowSpec window_spec(const ui::WindowConfig& w);

// Creates every declared window in order; the first failure names the window and the reason.
[[nodiscard]] std::expected<void, std::string> create_declared_windows(desktop::Desktop& desk,
                                                                       const ui::AppConfig& config);

desktop::AssetTable desktop_assets(std::span<const ui::Asset> assets);

}  // namespace kov::app
