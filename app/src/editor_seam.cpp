#include "editor_seam.hpp"

#include "kov/core/actions.hpp"
#include "log_line.hpp"

namespace kov {

void open_editor(AppHandle&, std::vector<std::filesystem::path>, Action action) {
  // Replaced by the editor window; nothing else may happen to the files meanwhile.
  log_line("editor: not available in this build, " + action_title(action) + " not started");
}

}  // namespace kov
