#include "base/fatal.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace kov::app {

void fatal_exit(std::string_view message) {
  std::string line(message);
  line += '\n';
  [[maybe_unused]] const ssize_t n = ::write(2, line.data(), line.size());
  std::_Exit(kExitFatal);
}

}  // namespace kov::app
