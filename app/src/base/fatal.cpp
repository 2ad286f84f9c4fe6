#include "base/fatal.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

namespace kov::app {

void fatal_exit(std::string_view message) {
  std::string line(message);
  line += '\n';
  [[maybe_unused]] const ssize_t n = ::write(2, line.data(), line.size());
  std::_Exit(kExitFatal);
}

void spawn_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error&) {
    fatal_exit("failed to spawn thread");
  }
}

}  // namespace kov::app
