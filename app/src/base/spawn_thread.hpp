#pragma once
// The program's long-lived background threads are detached at start: nothing joins them, and a
// thread that cannot be created is a failure the program cannot go on from.

#include <functional>

namespace kov::app {

// Starts a detached thread; a thread that cannot be created stops the program ("failed to spawn thread").
void spawn_thread(std::function<void()> body);

}  // namespace kov::app
