#pragma once
// The account capability: the tray's account entries (sign in or out, the day's usage, the speech
// language), the browser sign-in and its deep-link callback, and the gate that parks a Speak or
// Transcribe drop until someone is signed in. It owns the sign-in's state: the pending sign-in,
// the parked drop and the account menu's handles. The account itself is never kept: it is loaded
// from the environment or "account.json" whenever it is needed.

#include <memory>
#include <mutex>

#include "account/account.hpp"
#include "account/account_menu.hpp"
#include "account/pending_cloud_action.hpp"
#include "account/sign_in_start.hpp"
#include "kov/engines/cloud_account.hpp"

namespace kov::app {

class CloudAccount final : public Account {
 public:
  explicit CloudAccount(OpenBrowser open_browser);

  [[nodiscard]] std::expected<std::vector<desktop::MenuEntry>, std::string> build_account_menu(
      Application& app) override;
  void on_account_menu_event(Application& app, const std::string& id) override;
  void handle_auth_deep_link(Application& app, const std::string& url) override;
  void refresh_account_menu(Application& app) override;
  void run_or_request_sign_in(Application& app, std::vector<std::filesystem::path> files, core::Action action) override;

 private:
  void start_sign_in(Application& app);
  // Marks the language saved now in the menu, on the main thread (at once when already there).
  void mark_saved_language(Application& app);
  // The completion thread's body: exchange, store, refresh, then resume the parked drop or say who
  // signed in; or the failure's log line and toast.
  void sign_in_finish(Application& app, const std::string& address, const std::string& verifier);
  // A usage thread's body.
  void usage_refresh(Application& app, engines::cloud::Account account);

  const OpenBrowser open_browser_;
  PendingSignIn pending_sign_in_;
  PendingCloudAction pending_action_;
  AccountMenuCell menu_;

  // Guards usage_running_ and usage_again_, and orders the usage item's changes: the item is
  // emptied and a finished request's line is set while it is held. Taken alone, never with
  // another lock of this class.
  std::mutex usage_mutex_;
  bool usage_running_ = false;  // a usage thread is at work
  bool usage_again_ = false;    // a refresh came while it was: its line is out of date
};

}  // namespace kov::app
