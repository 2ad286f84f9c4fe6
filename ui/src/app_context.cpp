#include "kov/ui/app_context.hpp"

namespace kov::ui {

[[nodiscard]] std::expected<AppContext, std::string> build_app_context(std::span<const Asset> assets) {
  AppContext ctx{app_config(), assets};
  for (const auto& w : ctx.config.windows)
    if (!find_asset(assets, "/" + w.url))
      return std::unexpected("asset not found: /" + w.url + " (page of window \"" + w.label + "\")");
  return ctx;
}

}  // namespace kov::ui
