#include "account/cloud_account.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "account/auth_deep_link.hpp"
#include "account/query_param.hpp"
#include "account/sign_in_exchange.hpp"
#include "account/speech_language.hpp"
#include "application/application.hpp"
#include "base/debug_text.hpp"
#include "base/spawn_thread.hpp"
#include "kov/desktop/open_in_browser.hpp"

namespace kov::app {

using namespace kov::core;
using namespace kov::engines;

namespace {

std::optional<std::string> user_of(const std::optional<cloud::Account>& account) {
  if (!account) return std::nullopt;
  return account->user;
}

// Menu changes are made on the main thread: at once when already there, else queued to it without
// waiting, so a usage or sign-in thread never waits for the main loop and holds no lock meanwhile.
void set_item_text(Application& app, const std::string& id, std::string text) {
  app.desktop.run_on_main([&desk = app.desktop, id, text = std::move(text)] { desk.set_menu_text(id, text); });
}

}  // namespace

CloudAccount::CloudAccount(OpenBrowser open_browser) : open_browser_(std::move(open_browser)) {}

[[nodiscard]] std::expected<std::vector<desktop::MenuEntry>, std::string> CloudAccount::build_account_menu(
    Application& app) {
  // Built once, at start: a stored file that is refused is told here, once, and then reads as none.
  const auto account = cloud::read_account(app.environment);
  if (!account) log_line(app.environment, "account: not read: " + log_safe(account.error().text()));
  const auto language = read_speech_language(app.environment);
  if (!language) log_line(app.environment, "speech language: not read: " + log_safe(language.error().text()));
  auto [entries, menu] =
      make_account_menu(account_menu_label(user_of(account.value_or(std::nullopt))), language.value_or(std::nullopt));
  menu_.set(std::move(menu));
  refresh_account_menu(app);
  return entries;
}

void CloudAccount::refresh_account_menu(Application& app) {
  const AccountMenu* menu = menu_.get();
  if (!menu) return;
  auto account = cloud::load_account(app.environment);
  set_item_text(app, menu->account_item, account_menu_label(user_of(account)));
  // Another instance may have saved a language since this menu last marked one.
  mark_saved_language(app);
  std::lock_guard lock(usage_mutex_);
  set_item_text(app, menu->usage_item, "");
  if (!account) return;
  // One usage request at a time, so a silent console never piles up threads: a refresh asked for
  // while one runs is made when it ends.
  if (usage_running_) {
    usage_again_ = true;
    return;
  }
  usage_running_ = true;
  // The usage request blocks on the network: never on the main thread or the job queue's worker.
  spawn_thread([this, &app, account = std::move(*account)]() mutable { usage_refresh(app, std::move(account)); });
}

void CloudAccount::usage_refresh(Application& app, cloud::Account account) {
  std::optional<cloud::Account> next = std::move(account);
  while (next) {
    const auto line = cloud::fetch_me(cloud::make_cloud_client(std::move(*next), app.environment));
    next.reset();
    {
      std::lock_guard lock(usage_mutex_);
      if (!std::exchange(usage_again_, false)) {
        usage_running_ = false;
        // A failed fetch leaves the line empty until a later refresh succeeds; the user is not told.
        const AccountMenu* menu = menu_.get();
        if (line && menu) set_item_text(app, menu->usage_item, *line);
        return;
      }
    }
    // A refresh came while this request ran, so its line may be an earlier account's: ask again,
    // for the account as it is now.
    while (!(next = cloud::load_account(app.environment))) {
      std::lock_guard lock(usage_mutex_);
      if (!std::exchange(usage_again_, false)) {
        usage_running_ = false;
        return;
      }
    }
  }
}

void CloudAccount::on_account_menu_event(Application& app, const std::string& id) {
  if (id == kAccountItemId) {
    if (!cloud::load_account(app.environment)) {
      start_sign_in(app);
      return;
    }
    // Signing out removes the file only: an account from the environment stays signed in. A file
    // that stays keeps the user signed in, and the refresh shows so: the user is told why.
    if (auto removed = cloud::delete_account(app.environment); !removed) {
      const std::string why = removed.error().text();
      log_line(app.environment, "sign-out: not saved: " + log_safe(why));
      app.show_message_toast(std::string(kSignOutFailedTitle), why, MessageKind::Error);
    }
    refresh_account_menu(app);
    return;
  }
  if (id.starts_with(kLanguageIdPrefix)) {
    if (auto stored = store_speech_language(std::string_view(id).substr(kLanguageIdPrefix.size()), app.environment);
        !stored)
      log_line(app.environment, "speech language: not saved: " + log_safe(stored.error()));
    mark_saved_language(app);
  }
}

void CloudAccount::mark_saved_language(Application& app) {
  const AccountMenu* menu = menu_.get();
  if (!menu) return;
  // The marks show what Speak and Transcribe will use: what is saved when they are set (the choice
  // once saved, else what is still stored, perhaps by another instance). Every mark is set,
  // whatever the menu did to a clicked entry.
  app.desktop.run_on_main([&app, menu] {
    for (const auto& [item, mark] : language_marks(*menu, load_speech_language(app.environment)))
      app.desktop.set_menu_checked(item, mark);
  });
}

void CloudAccount::run_or_request_sign_in(Application& app, std::vector<std::filesystem::path> files, Action action) {
  const auto language = load_speech_language(app.environment);
  const bool signed_in = cloud::load_account(app.environment).has_value();
  auto job = gate_cloud_drop(pending_action_, std::move(files), std::move(action), language, signed_in);
  if (job) {
    app.submit_job(std::move(*job));
    return;
  }
  app.show_message_toast("Đăng nhập Google để dùng Speak / Text", "Đang mở trình duyệt…", MessageKind::Note);
  start_sign_in(app);
}

void CloudAccount::start_sign_in(Application& app) {
  kov::app::start_sign_in(pending_sign_in_, cloud::console_base_url(app.environment), open_browser_, app.environment);
}

void CloudAccount::handle_auth_deep_link(Application& app, const std::string& url) {
  if (!is_auth_deep_link(url)) return;
  // The address carries the code: it is never logged.
  auto verifier = pending_sign_in_.take_verifier(query_param(url, "state"));
  if (!verifier) {
    log_line(app.environment, verifier.error() == PendingSignIn::Refusal::NonePending
                                  ? "sign-in: callback without a pending sign-in, ignored"
                                  : "sign-in: callback of another sign-in, ignored");
    return;
  }
  spawn_thread([this, &app, url, verifier = std::move(*verifier)] { sign_in_finish(app, url, verifier); });
}

void CloudAccount::sign_in_finish(Application& app, const std::string& address, const std::string& verifier) {
  auto account = exchange_sign_in_code(address, verifier, app.environment);
  if (account) {
    const auto saved = cloud::save_account(*account, app.environment);
    log_line(app.environment,
             fmt::format("sign-in: ok ({}), saved: {}", log_safe(account->user), saved ? "true" : "false"));
    if (saved) {
      refresh_account_menu(app);
      const std::string user = account->user;
      // Held while the parked drop is queued or the toast shown, so a newer drop cannot slip in
      // between; the toast's lock comes after this one.
      pending_action_.take_and([&](std::optional<Job> parked) {
        if (parked) {
          app.submit_job(std::move(*parked));
        } else {
          app.show_message_toast(fmt::format("Đã đăng nhập {}", user), std::nullopt, MessageKind::Note);
        }
      });
      return;
    }
    // Nothing is signed in without the file: no success toast, and no parked job resumed only to
    // fail for want of an account.
    account = std::unexpected(EngineError::message("Sign-in could not be saved: " + saved.error().text));
  }
  const std::string text = account.error().display();
  log_line(app.environment, "sign-in failed: " + log_safe(text));
  pending_action_.take();
  app.show_message_toast("Đăng nhập không thành công", text, MessageKind::Error);
}

std::unique_ptr<Account> make_account() {
  return std::make_unique<CloudAccount>([](const std::string& address) { return desktop::open_in_browser(address); });
}

}  // namespace kov::app
