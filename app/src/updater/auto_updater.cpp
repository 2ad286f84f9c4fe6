/*
 * Provides the Updater that reads and writes the auto-update switch through its stored environment
 * lookup, and that starts a detached thread running an UpdateChecker's loop. The checker's host
 * callbacks capture the Application by reference, so the application has to stay alive as long as
 * the process-long thread.
 */
#include <memory>
#include <string_view>
#include <utility>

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
  explicit AutoUpdater(EnvLookup environment) : environment_(std::move(environment)) {}

  bool auto_update_enabled() override { return kov::app::auto_update_enabled(environment_); }
  std::expected<void, std::string> set_auto_update(bool on) override {
    return kov::app::set_auto_update(on, environment_);
  }

  void spawn_update_thread(Application& app) override {
    // The thread is never joined and lives as long as the process; so does what it holds.
    auto checker = std::make_shared<UpdateChecker>(UpdateHost{
        app.clock,
        app.config.version.text(),
        [&app] { return app.jobs().pending(); },
        [&app](std::string_view line) { log_line(app.environment, line); },
        [&app](int code) { app.desktop.quit(code); },
        environment_,
    });
    // The lambda holds its own copy of the shared pointer, so the checker lives as long as the
    // thread.
    spawn_thread([checker] { checker->auto_update_loop(); });
  }

 private:
  const EnvLookup environment_;
};

}  // namespace

// The only way the concrete updater is reached from outside this file.
std::unique_ptr<Updater> make_updater(EnvLookup environment) {
  return std::make_unique<AutoUpdater>(std::move(environment));
}

}  // namespace kov::app
