#pragma once
// The updater: the tray's automatic-update switch and the background update thread, which checks
// the update feed 30 s after start and then every six hours and installs a newer version once no
// job is pending.

#include <expected>
#include <memory>
#include <string>

#include "kov/engines/user_places.hpp"

namespace kov::app {

class Application;

class Updater {
 public:
  virtual ~Updater() = default;
  virtual bool auto_update_enabled() = 0;  // the tray's "auto-update" check item
  // Why the switch could not be saved, when it could not.
  [[nodiscard]] virtual std::expected<void, std::string> set_auto_update(bool on) = 0;
  virtual void spawn_update_thread(Application& app) = 0;  // started once by setup_app, in its place in the order
};

// The program's updater: the marker file in the per-user data folder of `environment`, and the
// update thread.
std::unique_ptr<Updater> make_updater(engines::EnvLookup environment);

}  // namespace kov::app
