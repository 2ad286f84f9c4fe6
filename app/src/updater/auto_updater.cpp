#include <memory>
#include <string_view>

#include "application/application.hpp"
#include "base/log_line.hpp"
#include "base/spawn_thread.hpp"
#include "updater/update_check.hpp"
#include "updater/update_switch.hpp"
#include "updater/updater.hpp"

namespace kov::app {

namespace {

class AutoUpdater final : public Updater {
 public:
  bool auto_update_enabled() override { return kov::app::auto_update_enabled(); }
  void set_auto_update(bool on) override { kov::app::set_auto_update(on); }

  void spawn_update_thread(Application& app) override {
    // The thread is never joined and lives as long as the process; so does what it holds.
    auto checker = std::make_shared<UpdateChecker>(UpdateHost{
        app.clock,
        app.config.version.text(),
        [&app] { return app.jobs().pending(); },
        [&app](std::string_view line) { log_line(line); },
        [&app](int code) { app.desktop.quit(code); },
    });
    spawn_thread([checker] { checker->auto_update_loop(); });
  }
};

}  // namespace

std::unique_ptr<Updater> make_updater() { return std::make_unique<AutoUpdater>(); }

}  // namespace kov::app
