#include "links/second_instance.hpp"

#include "application/application.hpp"
#include "base/log_line.hpp"

namespace kov::app {

void on_second_instance(Application& app, const desktop::Handover& handover) {
  app.deep_links.handle_command_line(handover.argv);
  log_line(app.environment, "second launch: already running");
}

}  // namespace kov::app
