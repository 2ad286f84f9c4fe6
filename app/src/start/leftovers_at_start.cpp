#include "start/leftovers_at_start.hpp"

#include <string>

#include "base/debug_text.hpp"
#include "kov/engines/cloud_account.hpp"
#include "kov/engines/leftovers.hpp"
#include "kov/engines/user_places.hpp"

namespace kov::app {

using namespace kov::engines;

std::optional<std::filesystem::path> partials_record_folder(const EnvLookup& getenv) {
  auto folder = log_folder(getenv);
  if (!folder) return std::nullopt;
  return *folder / "partials";
}

void remove_leftovers_and_keep_record(const EnvLookup& environment) {
  // Each holds the token, and nothing reads them: they must not outlive the account file.
  if (const auto copies = cloud::remove_account_leftovers(environment); !copies)
    log_line(environment, "start-up: copies of the account file left by unfinished saves are not removed: " +
                              log_safe(copies.error().text()));
  else if (*copies > 0)
    log_line(environment, "start-up: removed " + std::to_string(*copies) +
                              " copy(ies) of the account file left by unfinished saves");
  const auto folder = partials_record_folder(environment);
  if (!folder) return;
  const LeftoversRemoved removed = remove_leftovers(*folder, engines::user_places(environment).scratch_root);
  if (removed.partials + removed.work_dirs > 0)
    log_line(environment, "start-up: removed " + std::to_string(removed.partials) + " temporary output(s) and " +
                              std::to_string(removed.work_dirs) + " work folder(s) left by earlier runs");
  if (auto kept = record_partials_in(*folder); !kept)
    log_line(environment, "start-up: temporary outputs are not recorded: " + kept.error());
}

}  // namespace kov::app
