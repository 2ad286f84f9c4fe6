#pragma once
// What the running instance does when another start of the program hands its command line over.

#include "kov/desktop/types.hpp"

namespace kov::app {

class Application;

// A deep-link URL in the command line goes to the listener; the start is logged; nothing is shown.
void on_second_instance(Application& app, const desktop::Handover& handover);

}  // namespace kov::app
