#include "account/account.hpp"

#include "base/log_line.hpp"
#include "jobs/job.hpp"
#include "kov/core/actions.hpp"
#include "kov/engines/cloud_account.hpp"
#include "links/auth_deep_link.hpp"
#include "start/app_handle.hpp"

namespace kov {

namespace {

class AccountStandIn final : public Account {
 public:
  // No account, usage or language entries yet, so no click to answer and no menu to refresh.
  std::expected<std::vector<desktop::MenuEntry>, std::string> build_account_menu(AppHandle&) override {
    return std::vector<desktop::MenuEntry>{};
  }
  void on_account_menu_event(AppHandle&, const std::string&) override {}
  void refresh_account_menu(AppHandle&) override {}

  // The URL carries the sign-in code, so neither it nor its query is ever written to the log.
  void handle_auth_deep_link(AppHandle&, const std::string& url) override {
    if (!is_auth_deep_link(url)) return;
    // Completing the sign-in comes with the account code; until then the arrival is only noted.
    log_line("deep link: sign-in callback received");
  }

  // The gate's signed-in half: an account (from the environment's console key or a stored file)
  // queues the job at once. The browser sign-in that would park the drop is not built yet.
  void run_or_request_sign_in(AppHandle& app, std::vector<std::filesystem::path> files, Action action) override {
    if (cloud::load_account()) {
      app.submit_job(Job{std::move(files), std::move(action)});
      return;
    }
    log_line("sign-in: not available in this build, " + action_title(action) + " not started");
  }
};

}  // namespace

std::unique_ptr<Account> make_account_stand_in() { return std::make_unique<AccountStandIn>(); }

}  // namespace kov
