#include "second_instance.hpp"

#include "app_handle.hpp"
#include "log_line.hpp"

namespace kov {

void on_second_instance(AppHandle& app, const desktop::Handover& handover) {
  app.deep_links.handle_command_line(handover.argv);
  log_line("second launch: already running");
}

}  // namespace kov
