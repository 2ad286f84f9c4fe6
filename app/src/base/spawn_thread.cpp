#include "base/spawn_thread.hpp"

#include <system_error>
#include <thread>

#include "base/fatal.hpp"

namespace kov::app {

void spawn_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error&) {
    fatal_exit("failed to spawn thread");
  }
}

}  // namespace kov::app
