#include "sign_in_seam.hpp"

#include "kov/core/actions.hpp"
#include "log_line.hpp"

namespace kov {

void run_or_request_sign_in(AppHandle&, std::vector<std::filesystem::path>, Action action) {
  // Replaced by the sign-in gate; no account, no cloud request, no job until then.
  log_line("sign-in: not available in this build, " + action_title(action) + " not started");
}

}  // namespace kov
