#pragma once
// The program's start: configuration, single instance, desktop layer, setup and the event loop.

namespace kov::app {

// Returns the process exit code: 0 after "quit" or a hand-over to the running instance, 101 after a
// fatal start-up error.
int run_app(int argc, char** argv);

}  // namespace kov::app
