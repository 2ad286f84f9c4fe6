#pragma once
// The account: the top of the tray menu, the sign-in callback, and the sign-in gate in front of the
// cloud speech service.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kov/core/action.hpp"
#include "kov/desktop/types.hpp"

namespace kov::app {

class Application;

class Account {
 public:
  virtual ~Account() = default;
  // The account item, the usage item and the languages submenu, top of the tray menu (main thread).
  [[nodiscard]] virtual std::expected<std::vector<desktop::MenuEntry>, std::string> build_account_menu(
      Application& app) = 0;
  // Every tray click that is not "auto-update" or "quit".
  virtual void on_account_menu_event(Application& app, const std::string& id) = 0;
  // Every deep-link URL, whatever its form; acts only on the sign-in callback.
  virtual void handle_auth_deep_link(Application& app, const std::string& url) = 0;
  // After every Speak or Transcribe batch, whatever its outcome (any thread).
  virtual void refresh_account_menu(Application& app) = 0;
  // Main thread: a drop of Speak or Transcribe.
  virtual void run_or_request_sign_in(Application& app, std::vector<std::filesystem::path> files,
                                      core::Action action) = 0;
};

// The program's account (cloud_account.hpp): the browser sign-in opens the user's browser.
std::unique_ptr<Account> make_account();

}  // namespace kov::app
