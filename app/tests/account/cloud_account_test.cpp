#include "account/cloud_account.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "account/query_param.hpp"
#include "account_test_env.hpp"
#include "application/application.hpp"
#include "fake_console.hpp"
#include "kov/desktop/fake_clock.hpp"
#include "kov/desktop/fake_desktop.hpp"
#include "kov/ui/app_config.hpp"
#include "read_only_mount.hpp"
#include "small_file_system.hpp"
#include "tray/tray_menu.hpp"

namespace kov::app {

using namespace kov::core;
using namespace kov::engines;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop::CheckState;
using Files = std::vector<fs::path>;

constexpr const char* kSignIn = "Đăng nhập Google (Speak / Text)…";
constexpr const char* kKey = "kovk_ana_s3cret";  // what the fake console accepts until a sign-in

// The account capability in a shell on the in-memory desktop, signed in (or not) against a fake
// console service on loopback. The test thread is the main thread; the browser is a recorder that
// a test plays with browser_visit.
class AccountFlow : public ::testing::Test {
 protected:
  class App final : public Application {
   public:
    App(AccountFlow& f, Capabilities capabilities)
        : Application(f.desk, f.clock, f.config, f.links, std::move(capabilities), f.env.lookup()), f_(f) {}
    void submit_job(Job job) override {
      std::lock_guard lock(f_.mutex_);
      f_.jobs_.push_back(std::move(job));
    }

   private:
    AccountFlow& f_;
  };

  AccountFlow() {
    env.set("HOME", scratch.path.string())
        .set("LOCALAPPDATA", std::nullopt)
        .set("APPDATA", std::nullopt)
        .set("XDG_CONFIG_HOME", std::nullopt)
        .set("KOV_CONSOLE_KEY", std::nullopt)
        .set("KOV_USER", std::nullopt)
        .set("KOV_CONSOLE_URL", console.base_url());
  }

  // What setup does with the account: its entries on top of the tray menu.
  void start() {
    auto account = std::make_unique<CloudAccount>([this](const std::string& address) {
      std::lock_guard lock(mutex_);
      opened_.push_back(address);
      return true;
    });
    app_ = std::make_unique<App>(*this, Capabilities{make_editor(), std::move(account), make_updater(env.lookup())});
    desktop::Handlers handlers;
    handlers.on_menu = [this](const std::string& id) { on_tray_menu_event(*app_, id); };
    desk.set_handlers(std::move(handlers));
    auto entries = app_->account().build_account_menu(*app_);
    ASSERT_TRUE(entries.has_value());
    ASSERT_TRUE(desk.set_tray({"Kov Convert", "", build_tray_menu(std::move(*entries), true)}).has_value());
  }

  void TearDown() override {
    // Usage threads that are still asking must not outlive the shell they report to.
    eventually([&] { return true; });
    std::this_thread::sleep_for(50ms);
    desk.run_posted();
  }

  Application& app() { return *app_; }
  Account& account() { return app_->account(); }

  // Runs what other threads posted to the main thread until `done` holds (at most 5 s).
  template <class Done>
  bool eventually(Done done) {
    for (int i = 0; i < 500; ++i) {
      desk.run_posted();
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  std::string text(const std::string& id) const { return desk.menu_item(id).value().text; }
  bool checked(const std::string& id) const { return desk.menu_item(id).value().checked; }
  // The language entries whose mark is on.
  std::vector<std::string> marked() const {
    std::vector<std::string> out;
    for (const auto& id : {"lang:", "lang:vi", "lang:en", "lang:ja", "lang:fr", "lang:ar"})
      if (checked(id)) out.emplace_back(id);
    return out;
  }

  std::vector<std::string> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  std::vector<Job> jobs() {
    std::lock_guard lock(mutex_);
    return jobs_;
  }
  // Titles and texts of the toasts shown: "title | note | error" (an absent text as "-").
  std::vector<std::string> toasts() const {
    std::vector<std::string> out;
    for (const auto& e : desk.events()) {
      if (e.event != "toast:update") continue;
      const auto p = nlohmann::json::parse(e.payload);
      const auto part = [&](const char* key) {
        return p[key].is_null() ? std::string("-") : p[key].get<std::string>();
      };
      out.push_back(part("title") + " | " + part("note") + " | " + part("error"));
    }
    return out;
  }
  std::string log() const {
    return test::read_file(scratch.path / ".local/state/kov-convert/kovconvert.log").value_or("");
  }
  bool logged(const std::string& line) const { return log().find(" " + line + "\n") != std::string::npos; }

  fs::path account_file() const { return scratch.path / ".config/kov-convert/account.json"; }
  fs::path language_file() const { return scratch.path / ".config/kov-convert/speech-language"; }
  void store_account_file() const {
    test::write_file(account_file(), std::string(R"({"token":")") + kKey + R"(","user":"ana"})");
  }

  // The browser's part of the latest sign-in: the console's redirect back to the program.
  std::string browser_returns() {
    const auto addresses = opened();
    return addresses.empty() ? std::string() : test::browser_visit(addresses.back());
  }

  test::ScratchDir scratch;
  test::EnvTable env;
  test::FakeConsole console;
  desktop::FakeDesktop desk;
  desktop::FakeClock clock;
  ui::AppConfig config = ui::app_config();
  DeepLinks links{"kovconvert"};

 private:
  std::mutex mutex_;  // guards opened_ and jobs_, written from the sign-in thread
  std::vector<std::string> opened_;
  std::vector<Job> jobs_;
  std::unique_ptr<App> app_;
};

// ---- the menu

TEST_F(AccountFlow, SignedOutAtStartOffersTheSignInAndAsksNothing) {
  test::write_file(language_file(), " en\n");
  start();
  EXPECT_EQ(text("account"), kSignIn);
  EXPECT_EQ(text("usage"), "");
  EXPECT_FALSE(desk.menu_item("usage")->enabled);
  EXPECT_EQ(marked(), std::vector<std::string>{"lang:en"});
  std::this_thread::sleep_for(100ms);
  desk.run_posted();
  EXPECT_TRUE(console.requests().empty());
}

TEST_F(AccountFlow, AStoredAccountAtStartShowsTheUserAndTheDaysUsage) {
  store_account_file();
  test::write_file(language_file(), "EN");
  start();
  EXPECT_EQ(text("account"), "Đăng xuất ana");
  // The usage thread hands its line to the main thread: nothing changes until that runs it.
  for (int i = 0; i < 500 && console.count("GET", "/v1/kov/me") == 0; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(text("usage"), "");
  EXPECT_TRUE(eventually([&] { return !text("usage").empty(); }));
  EXPECT_EQ(text("usage"), "Today: Speak 2 of 15 min · Text 2 of 30 min");
  EXPECT_EQ(console.count("GET", "/v1/kov/me"), 1);
  EXPECT_EQ(marked(), std::vector<std::string>{"lang:"});
}

TEST_F(AccountFlow, AFailingUsageRequestLeavesTheLineEmptyAndSaysNothing) {
  store_account_file();
  console.script_reply("/v1/kov/me", 500, R"({"detail":"down"})");
  start();
  EXPECT_TRUE(eventually([&] { return console.count("GET", "/v1/kov/me") == 1; }));
  std::this_thread::sleep_for(100ms);
  desk.run_posted();
  EXPECT_EQ(text("usage"), "");
  EXPECT_TRUE(toasts().empty());
  EXPECT_EQ(log(), "");
}

TEST_F(AccountFlow, SigningOutRemovesTheFileAndEmptiesTheUsage) {
  store_account_file();
  start();
  ASSERT_TRUE(eventually([&] { return !text("usage").empty(); }));
  // A save killed before its rename left a copy of the token: it goes with the sign-out.
  const fs::path copy = account_file().parent_path() / ".account.json.00112233445566ff";
  test::write_file(copy, std::string(R"({"token":")") + kKey + R"(","user":"ana"})");
  ASSERT_TRUE(desk.click_menu("account"));
  EXPECT_FALSE(fs::exists(account_file()));
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_EQ(text("account"), kSignIn);
  EXPECT_EQ(text("usage"), "");
  std::this_thread::sleep_for(100ms);
  desk.run_posted();
  EXPECT_EQ(console.count("GET", "/v1/kov/me"), 1);
  EXPECT_TRUE(opened().empty());
  EXPECT_TRUE(toasts().empty());
}

// A read-only data folder: neither a sign-out nor the update switch can be saved. The tray shows
// what is saved (still signed in, updating still on), the log says why, and for the sign-out a
// toast does too.
TEST_F(AccountFlow, ASignOutOrASwitchThatCannotBeSavedShowsWhatIsSavedAndSaysWhy) {
  store_account_file();
  start();
  ASSERT_TRUE(eventually([&] { return !text("usage").empty(); }));
  const fs::path folder = account_file().parent_path();
  const auto outcome = test::in_read_only_mount(folder, [&]() -> std::string {
    if (!desk.click_menu("account")) return "no account click";
    desk.run_posted();
    if (!fs::exists(account_file())) return "the account file went";
    if (text("account") != "Đăng xuất ana") return "the menu shows " + text("account");
    const std::string why = account_file().string() + ": Read-only file system";
    if (!logged("sign-out: not saved: " + why)) return "no sign-out line: " + log();
    if (toasts() != std::vector<std::string>{"Đăng xuất không thành công | - | " + why})
      return "toasts: " + (toasts().empty() ? std::string("none") : toasts().back());
    if (!desk.click_menu("auto-update")) return "no switch click";
    desk.run_posted();
    if (!checked("auto-update")) return "the switch shows off";
    if (fs::exists(folder / "auto-update-off")) return "a marker appeared";
    if (!logged("auto-update: not saved: " + (folder / "auto-update-off").string() + ": Read-only file system"))
      return "no switch line: " + log();
    return "";
  });
  if (!outcome) GTEST_SKIP() << "no mount namespaces here";
  EXPECT_EQ(*outcome, "");
}

// Another instance saved a language after this one marked its own: the next refresh of the menu
// marks what is saved.
TEST_F(AccountFlow, ALanguageSavedByAnotherInstanceIsMarkedAtTheNextRefresh) {
  start();
  ASSERT_TRUE(desk.click_menu("lang:ja"));
  ASSERT_EQ(marked(), std::vector<std::string>{"lang:ja"});
  test::write_file(language_file(), "fr");
  account().refresh_account_menu(app());
  EXPECT_TRUE(eventually([&] { return marked() == std::vector<std::string>{"lang:fr"}; }));
}

TEST_F(AccountFlow, AnEnvironmentKeyOutlivesTheSignOutClick) {
  env.set("KOV_CONSOLE_KEY", std::string("  ") + kKey + "\n");
  store_account_file();
  start();
  EXPECT_EQ(text("account"), "Đăng xuất ana");
  ASSERT_TRUE(eventually([&] { return !text("usage").empty(); }));
  ASSERT_TRUE(desk.click_menu("account"));
  EXPECT_FALSE(fs::exists(account_file()));  // the file goes all the same
  EXPECT_EQ(text("account"), "Đăng xuất ana");
  EXPECT_TRUE(eventually([&] { return console.count("GET", "/v1/kov/me") == 2 && !text("usage").empty(); }));
  EXPECT_TRUE(opened().empty());
}

TEST_F(AccountFlow, LanguageClicksStoreTheCodeAndLeaveOneMark) {
  start();
  struct Row {
    std::string click;
    std::string file;
  };
  const Row rows[] = {{"lang:ja", "ja"}, {"lang:ja", "ja"}, {"lang:", ""}, {"lang:", ""}, {"lang:ar", "ar"}};
  for (const auto& r : rows) {
    ASSERT_TRUE(desk.click_menu(r.click)) << r.click;
    EXPECT_EQ(test::read_file(language_file()), r.file) << r.click;
    EXPECT_EQ(marked(), std::vector<std::string>{r.click}) << r.click;
  }
  EXPECT_TRUE(opened().empty());
}

// A choice that cannot be saved is not what Speak will use: the mark stays on the language that
// is, and the log says why.
TEST_F(AccountFlow, AChoiceThatCannotBeSavedLeavesTheMark) {
  test::write_file(language_file(), "ja");
  start();
  ASSERT_EQ(marked(), std::vector<std::string>{"lang:ja"});
  // A folder where the file's temporary could go stops nothing; one at the file's own name does.
  fs::create_directories(language_file().parent_path() / "speech-language.tmp");
  ASSERT_TRUE(desk.click_menu("lang:fr"));
  EXPECT_EQ(marked(), std::vector<std::string>{"lang:fr"});
  fs::remove(language_file());
  fs::create_directories(language_file() / "inside");
  ASSERT_TRUE(desk.click_menu("lang:en"));
  EXPECT_EQ(marked(), std::vector<std::string>{"lang:"}) << "nothing readable is stored: Speak keeps the source's";
  EXPECT_TRUE(logged("speech language: not saved: " + language_file().string() + " is a folder"));

  fs::remove_all(language_file());
  test::write_file(language_file(), "ja");
  if (::geteuid() == 0) {
    // A full disk (as root: a tmpfs of its own in a private mount namespace).
    const auto outcome = test::in_small_file_system(language_file().parent_path(), 16 * 1024, [&]() -> std::string {
      test::write_file(language_file(), "ja");
      if (!test::fill_up(language_file().parent_path(), "filler", 0)) return "cannot fill the disk";
      if (!desk.click_menu("lang:ar")) return "no click";
      if (marked() != std::vector<std::string>{"lang:ja"}) return "the mark moved to a choice not saved";
      if (test::read_file(language_file()) != "ja") return "the saved choice changed";
      if (!logged("speech language: not saved: " + language_file().string() + ": No space left on device"))
        return "no log line: " + log();
      return "";
    });
    if (outcome) {
      EXPECT_EQ(*outcome, "");
    }
  }

  // Without any folder, nothing is stored and Speak keeps the source language: so does the mark.
  env.set("HOME", std::nullopt).set("LOCALAPPDATA", (scratch.path / "local").string());
  ASSERT_TRUE(desk.click_menu("lang:fr"));
  EXPECT_EQ(marked(), std::vector<std::string>{"lang:"});
  EXPECT_NE(test::read_file(scratch.path / "local/KovConvert/kovconvert.log")
                .value_or("")
                .find(" speech language: not saved: there is no folder for it (neither APPDATA nor HOME is set)\n"),
            std::string::npos);
}

// ---- the browser sign-in

TEST_F(AccountFlow, TheStartAddressHasNoDoubledSlashAfterTheServicesAddress) {
  env.set("KOV_CONSOLE_URL", console.base_url() + "//");
  start();
  ASSERT_TRUE(desk.click_menu("account"));
  ASSERT_EQ(opened().size(), 1u);
  EXPECT_TRUE(opened()[0].starts_with(console.base_url() + "/v1/kov/auth/google/start?redirect_uri=")) << opened()[0];
}

TEST_F(AccountFlow, SigningInFromTheTraySavesTheAccountAndSaysWho) {
  start();
  ASSERT_TRUE(desk.click_menu("account"));
  ASSERT_EQ(opened().size(), 1u);
  EXPECT_TRUE(toasts().empty());
  EXPECT_EQ(text("account"), kSignIn);  // nothing changes until the sign-in completes

  const std::string callback = browser_returns();
  ASSERT_TRUE(callback.starts_with("kovconvert://auth?code=")) << callback;
  account().handle_auth_deep_link(app(), callback);
  ASSERT_TRUE(eventually([&] { return !toasts().empty(); }));
  EXPECT_EQ(toasts(), std::vector<std::string>{"Đã đăng nhập ana | - | -"});
  EXPECT_TRUE(logged("sign-in: ok (ana), saved: true"));

  struct stat st {};
  ASSERT_EQ(::stat(account_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto stored = cloud::load_account(env.lookup());
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->user, "ana");
  EXPECT_TRUE(eventually([&] { return text("account") == "Đăng xuất ana" && !text("usage").empty(); }));
  EXPECT_TRUE(jobs().empty());

  // Nothing secret in the log: not the address, the code, the state, the verifier or the token.
  const std::string written = log();
  EXPECT_EQ(written.find(callback), std::string::npos);
  for (const auto& value : {query_param(callback, "code"), query_param(callback, "state")}) {
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(written.find(*value), std::string::npos);
  }
  EXPECT_EQ(written.find(stored->token), std::string::npos);
  std::string verifier;
  for (const auto& r : console.requests())
    if (r.target == "/v1/kov/auth/token") verifier = nlohmann::json::parse(r.body)["code_verifier"].get<std::string>();
  ASSERT_EQ(verifier.size(), 64u);
  EXPECT_EQ(written.find(verifier), std::string::npos);
}

TEST_F(AccountFlow, ASignedOutDropIsParkedAndRunsAfterTheSignInWithItsLanguage) {
  test::write_file(language_file(), "ja");
  start();
  account().run_or_request_sign_in(app(), {"/d/a.pdf"}, act::Speak{"fr"});
  EXPECT_EQ(toasts(), std::vector<std::string>{"Đăng nhập Google để dùng Speak / Text | Đang mở trình duyệt… | -"});
  ASSERT_EQ(opened().size(), 1u);
  EXPECT_TRUE(jobs().empty());
  // The tray's language changes before the sign-in completes: the parked drop keeps its own.
  ASSERT_TRUE(desk.click_menu("lang:en"));

  account().handle_auth_deep_link(app(), browser_returns());
  ASSERT_TRUE(eventually([&] { return !jobs().empty(); }));
  const auto queued = jobs();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].files, Files{"/d/a.pdf"});
  EXPECT_EQ(queued[0].action, Action(act::Speak{"ja"}));
  EXPECT_EQ(toasts().size(), 1u);  // no "Đã đăng nhập" toast when a job resumes
  EXPECT_TRUE(eventually([&] { return text("account") == "Đăng xuất ana" && !text("usage").empty(); }));
}

TEST_F(AccountFlow, TheNewerOfTwoDropsIsTheOneResumed) {
  start();
  account().run_or_request_sign_in(app(), {"/d/a.pdf"}, act::Speak{});
  account().run_or_request_sign_in(app(), {"/d/b.mp3", "/d/c.wav"}, act::Transcribe{});
  EXPECT_EQ(toasts().size(), 2u);
  ASSERT_EQ(opened().size(), 2u);
  // The first browser's return belongs to a sign-in that was replaced.
  account().handle_auth_deep_link(app(), test::browser_visit(opened()[0]));
  EXPECT_TRUE(logged("sign-in: callback of another sign-in, ignored"));
  account().handle_auth_deep_link(app(), browser_returns());
  ASSERT_TRUE(eventually([&] { return !jobs().empty(); }));
  EXPECT_EQ(jobs()[0].files, (Files{"/d/b.mp3", "/d/c.wav"}));
  EXPECT_EQ(jobs()[0].action, Action(act::Transcribe{}));
  EXPECT_TRUE(eventually([&] { return !text("usage").empty(); }));
}

TEST_F(AccountFlow, ASignedInDropIsQueuedAtOnceWithTheStoredLanguage) {
  env.set("KOV_CONSOLE_KEY", kKey);
  test::write_file(language_file(), "vi\n");
  start();
  ASSERT_TRUE(eventually([&] { return !text("usage").empty(); }));
  account().run_or_request_sign_in(app(), {"/d/a.mp4"}, act::Transcribe{"de"});
  ASSERT_EQ(jobs().size(), 1u);
  EXPECT_EQ(jobs()[0].action, Action(act::Transcribe{"vi"}));
  EXPECT_TRUE(toasts().empty());
  EXPECT_TRUE(opened().empty());
}

// Callbacks that fail the sign-in: the log line and the error toast carry the text; the parked drop
// is gone, so the next successful sign-in only says who signed in.
TEST_F(AccountFlow, FailedCallbacksDiscardTheParkedDrop) {
  struct Row {
    std::string query;  // after "kovconvert://auth?", before "&state=..."
    std::string text;
  };
  const Row rows[] = {
      {"error=cancelled", "Sign-in cancelled"},
      {"error=access_denied&code=abc", "Google sign-in failed (access_denied)"},
      {"x=1", "Google sign-in returned no code"},
      {"code=forged", "Conversion failed: Kov error 400: unknown or used code"},
  };
  start();
  for (const auto& r : rows) {
    desk.clear_events();
    account().run_or_request_sign_in(app(), {"/d/a.txt"}, act::Speak{});
    const auto state = query_param(opened().back(), "state").value();
    account().handle_auth_deep_link(app(), "kovconvert://auth?" + r.query + "&state=" + state);
    ASSERT_TRUE(eventually([&] { return toasts().size() == 2; })) << r.query;
    EXPECT_EQ(toasts()[1], "Đăng nhập không thành công | - | " + r.text) << r.query;
    EXPECT_TRUE(logged("sign-in failed: " + r.text)) << r.query;
  }
  EXPECT_EQ(console.count("POST", "/v1/kov/auth/token"), 1);  // only for the code that came alone
  // The drop parked last was discarded by its failed sign-in.
  desk.clear_events();
  ASSERT_TRUE(desk.click_menu("account"));
  account().handle_auth_deep_link(app(), browser_returns());
  ASSERT_TRUE(eventually([&] { return !toasts().empty(); }));
  EXPECT_EQ(toasts(), std::vector<std::string>{"Đã đăng nhập ana | - | -"});
  EXPECT_TRUE(jobs().empty());
  EXPECT_TRUE(eventually([&] { return !text("usage").empty(); }));
}

// What the console says goes into the log as one line: its line breaks cannot forge others.
TEST_F(AccountFlow, TheConsolesWordsCannotForgeLogLines) {
  console.script_reply("/v1/kov/auth/token", 500,
                       R"({"error":{"message":"boom\n1700000000000 update: installing 9.9.9\r"}})");
  start();
  ASSERT_TRUE(desk.click_menu("account"));
  account().handle_auth_deep_link(app(), browser_returns());
  ASSERT_TRUE(eventually([&] { return !toasts().empty(); }));
  EXPECT_TRUE(
      logged(R"(sign-in failed: Conversion failed: Kov error 500: boom\n1700000000000 update: installing 9.9.9\r)"))
      << log();
  EXPECT_EQ(std::ranges::count(log(), '\n'), 2) << log();  // "opening browser" and the failure
}

// A silent console never piles up usage threads: one request at a time, and the refreshes asked for
// meanwhile are made once, when it ends, for the account as it is then.
TEST_F(AccountFlow, UsageRequestsNeverPileUp) {
  store_account_file();
  console.misbehave("/v1/kov/me", test::Misbehaviour::Silence);
  start();
  for (int i = 0; i < 5; ++i) account().refresh_account_menu(app());
  std::this_thread::sleep_for(300ms);
  desk.run_posted();
  EXPECT_EQ(console.count("GET", "/v1/kov/me"), 1);
  EXPECT_EQ(text("usage"), "");
  console.end_misbehaviours();
  EXPECT_TRUE(eventually([&] { return !text("usage").empty(); }));
  EXPECT_EQ(text("usage"), "Today: Speak 2 of 15 min · Text 2 of 30 min");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(console.count("GET", "/v1/kov/me"), 2);
}

TEST_F(AccountFlow, OnlyTheCallbackOfThePendingSignInIsActedOn) {
  start();
  account().handle_auth_deep_link(app(), "kovconvert://auth?code=abc");
  EXPECT_TRUE(logged("sign-in: callback without a pending sign-in, ignored"));

  ASSERT_TRUE(desk.click_menu("account"));
  const std::string callback = browser_returns();
  const std::string query = callback.substr(std::string("kovconvert://auth").size());
  // Not the callback at all: nothing happens and the sign-in stays pending.
  for (const std::string& other :
       {"KOVCONVERT://auth" + query, "kovconvert://other" + query, std::string("kovconvert://aut")})
    account().handle_auth_deep_link(app(), other);
  // A callback without our state, or with another one: refused, still pending. Any page can open
  // a kovconvert:// address; only the service's return carries the state.
  account().handle_auth_deep_link(app(), "kovconvert://auth?error=cancelled");
  account().handle_auth_deep_link(app(), "kovconvert://auth?code=abc&state=forged");
  std::this_thread::sleep_for(100ms);
  desk.run_posted();
  EXPECT_TRUE(toasts().empty());
  EXPECT_EQ(console.count("POST", "/v1/kov/auth/token"), 0);

  // More letters after "auth" still make a callback.
  account().handle_auth_deep_link(app(), "kovconvert://authorized" + query);
  ASSERT_TRUE(eventually([&] { return !toasts().empty(); }));
  EXPECT_EQ(toasts(), std::vector<std::string>{"Đã đăng nhập ana | - | -"});
  // Each sign-in completes once.
  account().handle_auth_deep_link(app(), callback);
  const std::string refused = "sign-in: callback without a pending sign-in, ignored";
  EXPECT_NE(log().find(refused), log().rfind(refused));
  EXPECT_TRUE(eventually([&] { return !text("usage").empty(); }));
}

TEST_F(AccountFlow, AnAccountThatCannotBeSavedIsNoSuccess) {
  // No configuration folder at all; the log goes to LOCALAPPDATA.
  env.set("HOME", std::nullopt).set("LOCALAPPDATA", (scratch.path / "local").string());
  start();
  account().run_or_request_sign_in(app(), {"/d/a.txt"}, act::Speak{});
  account().handle_auth_deep_link(app(), browser_returns());
  ASSERT_TRUE(eventually([&] { return toasts().size() == 2; }));
  const std::string text = "Sign-in could not be saved: no config folder";
  EXPECT_EQ(toasts()[1], "Đăng nhập không thành công | - | " + text);
  const auto written = test::read_file(scratch.path / "local/KovConvert/kovconvert.log").value_or("");
  EXPECT_NE(written.find(" sign-in: ok (ana), saved: false\n"), std::string::npos) << written;
  EXPECT_NE(written.find(" sign-in failed: " + text + "\n"), std::string::npos) << written;
  EXPECT_TRUE(jobs().empty());
  EXPECT_EQ(this->text("account"), kSignIn);
}

}  // namespace
}  // namespace kov::app
