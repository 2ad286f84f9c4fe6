#pragma once
// The updater: the tray's automatic-update switch and the background update thread. Until it is
// built its stand-in counts updating as on, has nothing to store and starts no thread.

#include <memory>

namespace kov {

class AppHandle;

class Updater {
 public:
  virtual ~Updater() = default;
  virtual bool auto_update_enabled() = 0;  // the tray's "auto-update" check item
  virtual void set_auto_update(bool on) = 0;
  virtual void spawn_update_thread(AppHandle& app) = 0;  // started once by setup_app, in its place in the order
};

std::unique_ptr<Updater> make_updater_stand_in();

}  // namespace kov
