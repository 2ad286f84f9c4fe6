#include "base/fatal.hpp"

#include <cstdlib>
#include <string>

#include "base/standard_error.hpp"

namespace kov::app {

void fatal_exit(std::string_view message) {
  std::string line(message);
  line += '\n';
  write_to_standard_error(line);
  std::_Exit(kExitFatal);
}

}  // namespace kov::app
