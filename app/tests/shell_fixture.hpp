#pragma once
// A shell wired to the in-memory desktop and a virtual clock, with the editor, the account, the
// updater and the shell's own entry points replaced by recorders. The application's environment is
// a table whose HOME is a scratch folder, so the log can be read back.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "application/application.hpp"
#include "env_table.hpp"
#include "kov/core/actions.hpp"
#include "kov/core/lossy_text.hpp"
#include "kov/desktop/fake_clock.hpp"
#include "kov/desktop/fake_desktop.hpp"
#include "kov/ui/app_config.hpp"
#include "links/second_instance.hpp"
#include "tray/tray_menu.hpp"

namespace kov::test {

class ShellFixture {
 public:
  ShellFixture() {
    char tmpl[] = "/tmp/kov-shell-test-XXXXXX";
    home_ = ::mkdtemp(tmpl);
    env.set("HOME", home_.string());
    if (const char* path = std::getenv("PATH")) env.set("PATH", path);  // the machine's tools
    desk.set_resource_dir(home_ / "prefix");
  }
  ~ShellFixture() {
    app_.reset();
    std::filesystem::remove_all(home_);
  }

  // The application, made on first use with the capabilities as they are then.
  app::Application& app() {
    if (!app_) {
      app_ = std::make_unique<RecordingApp>(
          *this, app::Capabilities{std::move(editor), std::move(account), std::move(updater)});
      desktop::Handlers h;
      h.on_menu = [this](const std::string& id) { app::on_tray_menu_event(*app_, id); };
      h.on_second_instance = [this](const desktop::Handover& ho) { app::on_second_instance(*app_, ho); };
      desk.set_handlers(std::move(h));
    }
    return *app_;
  }

  std::string log() const {
    std::ifstream in(home_ / ".local/state/kov-convert/kovconvert.log");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // The log without timestamps, one message per entry.
  std::vector<std::string> log_messages() const {
    std::vector<std::string> out;
    std::istringstream in(log());
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find(' ') + 1));
    return out;
  }

  // What the desktop shows at this moment: tray made, tool-window styles, schemes registered.
  std::string scene() {
    int tool = 0;
    for (const char* l : {"wheel", "toast"})
      if (auto w = desk.window(l); w && w->tool_window) ++tool;
    return "tray=" + std::to_string(desk.tray().has_value()) + " tool=" + std::to_string(tool) +
           " schemes=" + std::to_string(desk.registered_schemes().size());
  }

  // "toast:update" events sent so far.
  std::size_t toast_updates() const {
    std::size_t n = 0;
    for (const auto& e : desk.events()) n += e.target == "toast" && e.event == "toast:update";
    return n;
  }

  static std::string describe(const core::Action& a, const std::vector<std::filesystem::path>& files) {
    std::string s = core::action_title(a);
    for (const auto& f : files) s += " " + core::lossy_path_text(f);
    return s;
  }

  // Recorders may run on task and batch threads.
  void record(std::string what) {
    std::lock_guard lock(trace_mutex_);
    trace.push_back(std::move(what));
  }
  std::vector<std::string> recorded() {
    std::lock_guard lock(trace_mutex_);
    return trace;
  }
  void clear_trace() {
    std::lock_guard lock(trace_mutex_);
    trace.clear();
  }

  const std::filesystem::path& home() const { return home_; }

  // The application's environment; a test may change it before the application first reads it.
  EnvTable env;
  desktop::FakeDesktop desk;
  desktop::FakeClock clock;
  ui::AppConfig config = ui::app_config();
  app::DeepLinks links{"kovconvert"};
  std::vector<std::string> trace;    // what the recorders saw, in order (guarded by trace_mutex_)
  std::vector<std::string> dropped;  // where the wheel's drops went: "job ...", "editor ...", "sign-in ..."
  std::vector<std::string> calls_when_editor_opened;  // the desktop's window calls made before the last open_editor
  bool auto_update = true;
  std::optional<std::string> auto_update_not_saved;  // why the recording updater refuses a switch
  std::vector<desktop::MenuEntry> account_entries;
  std::optional<std::string> account_error;
  std::expected<void, std::string> crop_result;
  // Whether when_saves_end finds saves under way; what it was told to run when they end.
  bool saves_under_way = false;
  std::function<void()> after_saves;
  // What editor_image answers; by default four bytes of a PNG signature.
  std::function<std::expected<std::vector<std::uint8_t>, std::string>(std::size_t index, bool full)>
      editor_image_answer;

 private:
  class RecordingEditor final : public app::Editor {
   public:
    explicit RecordingEditor(ShellFixture& f) : f_(f) {}
    void open_editor(app::Application&, std::vector<std::filesystem::path> files, core::Action action) override {
      f_.dropped.push_back("editor " + describe(action, files));
      f_.calls_when_editor_opened = f_.desk.calls();
    }
    // The edit a command named, as the recorded lines show it: nothing when it named none.
    static std::string named(app::EditRef edit) { return edit ? " edit " + std::to_string(*edit) : ""; }
    [[nodiscard]] std::expected<void, std::string> editor_crop(app::Application&, app::EditRef edit, std::uint32_t x,
                                                               std::uint32_t y, std::uint32_t w,
                                                               std::uint32_t h) override {
      f_.record("editor_crop " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
                std::to_string(h) + named(edit));
      return f_.crop_result;
    }
    void editor_done(app::Application&, app::EditRef edit) override { f_.record("editor_done" + named(edit)); }
    void editor_cancel(app::Application&, app::EditRef edit, std::optional<std::string> failure) override {
      f_.record("close_editor" + named(edit) + (failure ? ": " + *failure : ""));
    }
    void prepare_editor(app::Application&) override { f_.record("prepare_editor"); }
    void editor_window_closed(app::Application&) override { f_.record("editor_window_closed"); }
    void editor_saving(app::Application&, app::EditRef edit, bool running) override {
      f_.record(std::string("editor_saving") + (running ? " running" : " stopped") + named(edit));
    }
    void editor_window_closing(app::Application&) override { f_.record("editor_window_closing"); }
    void stop_saves_out_of_sight(app::Application&) override { f_.record("stop_saves_out_of_sight"); }
    bool when_saves_end(app::Application&, std::function<void()> then) override {
      f_.record("when_saves_end");
      if (!f_.saves_under_way) return false;
      f_.after_saves = std::move(then);
      return true;
    }
    void end_saves_at_exit(app::Application&, std::chrono::milliseconds) override { f_.record("end_saves_at_exit"); }
    [[nodiscard]] std::expected<std::string, std::string> editor_info(app::Application&) override {
      f_.record("editor_info");
      return R"({"kind":"crop"})";
    }
    [[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> editor_image(app::Application&,
                                                                                     app::EditRef edit,
                                                                                     std::size_t index,
                                                                                     bool full) override {
      if (f_.editor_image_answer) return f_.editor_image_answer(index, full);
      f_.record("editor_image " + std::to_string(index) + (full ? " full" : " preview") + named(edit));
      return std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'};
    }
    [[nodiscard]] std::expected<void, std::string> editor_save_background(app::Application&,
                                                                          const desktop::CommandCall& call) override {
      f_.record("editor_save_background " + std::to_string(call.body.size()) + " " + call.headers.at("x-index"));
      return {};
    }

   private:
    ShellFixture& f_;
  };

  class RecordingAccount final : public app::Account {
   public:
    explicit RecordingAccount(ShellFixture& f) : f_(f) {}
    [[nodiscard]] std::expected<std::vector<desktop::MenuEntry>, std::string> build_account_menu(
        app::Application&) override {
      f_.record("build_account_menu");
      if (f_.account_error) return std::unexpected(*f_.account_error);
      return f_.account_entries;
    }
    void on_account_menu_event(app::Application&, const std::string& id) override { f_.record("account_event " + id); }
    void handle_auth_deep_link(app::Application&, const std::string& url) override {
      f_.record("deep_link " + url +
                (f_.log().find("Kov Convert started") == std::string::npos ? "" : " (after start)"));
    }
    void refresh_account_menu(app::Application&) override {
      f_.record("refresh_account_menu after " + std::to_string(f_.toast_updates()) + " updates");
    }
    void run_or_request_sign_in(app::Application&, std::vector<std::filesystem::path> files,
                                core::Action action) override {
      f_.dropped.push_back("sign-in " + describe(action, files));
    }

   private:
    ShellFixture& f_;
  };

  class RecordingUpdater final : public app::Updater {
   public:
    explicit RecordingUpdater(ShellFixture& f) : f_(f) {}
    bool auto_update_enabled() override {
      f_.record("auto_update_enabled");
      return f_.auto_update;
    }
    std::expected<void, std::string> set_auto_update(bool on) override {
      f_.record(std::string("set_auto_update ") + (on ? "on" : "off"));
      if (f_.auto_update_not_saved) return std::unexpected(*f_.auto_update_not_saved);
      f_.auto_update = on;
      return {};
    }
    void spawn_update_thread(app::Application&) override { f_.record("spawn_update_thread " + f_.scene()); }

   private:
    ShellFixture& f_;
  };

  // The shell's own entry points, recorded instead of run (the start-up hide also hides the window).
  class RecordingApp final : public app::Application {
   public:
    RecordingApp(ShellFixture& f, app::Capabilities capabilities)
        : app::Application(f.desk, f.clock, f.config, f.links, std::move(capabilities), f.env.lookup()), f_(f) {}
    void start_drag_watch() override { f_.record("start_drag_watch " + f_.scene()); }
    void start_job_worker() override { f_.record("start_job_worker"); }
    void hide_wheel_window() override {
      f_.record("hide_wheel_window");
      desktop.hide_window("wheel");
    }
    void submit_job(app::Job job) override { f_.dropped.push_back("job " + describe(job.action, job.files)); }
    void cancel_jobs() override { f_.record("cancel_jobs"); }
    void reveal(const std::string& path) override { f_.record("reveal " + path); }
    void wheel_painted() override { f_.record("wheel_painted"); }

   private:
    ShellFixture& f_;
  };

 public:
  // The capabilities the application gets when it is made; a test may replace them before.
  std::unique_ptr<app::Editor> editor = std::make_unique<RecordingEditor>(*this);
  std::unique_ptr<app::Account> account = std::make_unique<RecordingAccount>(*this);
  std::unique_ptr<app::Updater> updater = std::make_unique<RecordingUpdater>(*this);

 private:
  std::mutex trace_mutex_;  // guards trace
  std::filesystem::path home_;
  std::unique_ptr<app::Application> app_;
};

}  // namespace kov::test
