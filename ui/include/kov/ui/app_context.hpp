#pragma once
// What start-up materialises once from the build-time configuration and hands to the desktop
// layer: the configuration itself and the asset store behind the pages.

#include <expected>
#include <span>
#include <string>

#include "kov/ui/app_config.hpp"
#include "kov/ui/asset_table.hpp"

namespace kov::ui {

struct AppContext {
  AppConfig config;
  std::span<const Asset> assets;
};

// Builds the context from the embedded asset table. Fails only when the table lacks a page that a
// declared window loads, which would make that window blank.
[[nodiscard]] std::expected<AppContext, std::string> build_app_context(std::span<const Asset> assets);

}  // namespace kov::ui
