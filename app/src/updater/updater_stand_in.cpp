/*
 * Always reports updating as on and ignores the switch and the thread request, so nothing is
 * checked or installed.
 */
#include "updater/updater.hpp"

namespace kov {

namespace {

class UpdaterStandIn final : public Updater {
 public:
  bool auto_update_enabled() override { return true; }
  void set_auto_update(bool) override {}
  void spawn_update_thread(AppHandle&) override {}
};

}  // namespace

std::unique_ptr<Updater> make_updater_stand_in() { return std::make_unique<UpdaterStandIn>(); }

}  // namespace kov
