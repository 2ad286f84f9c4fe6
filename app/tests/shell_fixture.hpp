#pragma once
// A shell wired to the in-memory desktop and a virtual clock, with every part from elsewhere replaced
// by a recorder, and HOME pointed at a scratch folder so the log can be read back.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app_handle.hpp"
#include "kov/desktop/fake_clock.hpp"
#include "kov/desktop/fake_desktop.hpp"
#include "kov/ui/app_config.hpp"
#include "second_instance.hpp"
#include "tray_menu.hpp"

namespace kov::test {

class ShellFixture {
 public:
  ShellFixture() {
    char tmpl[] = "/tmp/kov-shell-test-XXXXXX";
    home_ = ::mkdtemp(tmpl);
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("LOCALAPPDATA");
    desk.set_resource_dir(home_ / "prefix");

    parts.build_account_menu = [this](AppHandle&) -> std::expected<std::vector<desktop::MenuEntry>, std::string> {
      trace.push_back("build_account_menu");
      if (account_error) return std::unexpected(*account_error);
      return account_entries;
    };
    parts.on_account_menu_event = [this](AppHandle&, const std::string& id) { trace.push_back("account_event " + id); };
    parts.auto_update_enabled = [this] {
      trace.push_back("auto_update_enabled");
      return auto_update;
    };
    parts.set_auto_update = [this](bool on) {
      trace.push_back(std::string("set_auto_update ") + (on ? "on" : "off"));
      auto_update = on;
    };
    parts.start_drag_watch = [this](AppHandle&) { trace.push_back("start_drag_watch " + scene()); };
    parts.start_job_worker = [this](AppHandle&) { trace.push_back("start_job_worker"); };
    parts.spawn_update_thread = [this](AppHandle&) { trace.push_back("spawn_update_thread " + scene()); };
    parts.hide_wheel_window = [this](AppHandle& a) {
      trace.push_back("hide_wheel_window");
      a.desktop.hide_window("wheel");
    };
    parts.handle_auth_deep_link = [this](AppHandle&, const std::string& url) {
      trace.push_back("deep_link " + url + (log().find("Kov Convert started") == std::string::npos ? "" : " (after start)"));
    };
  }
  ~ShellFixture() { std::filesystem::remove_all(home_); }

  AppHandle& app() {
    if (!app_) {
      app_.emplace(AppHandle{desk, clock, config, links, parts});
      desktop::Handlers h;
      h.on_menu = [this](const std::string& id) { on_tray_menu_event(*app_, id); };
      h.on_second_instance = [this](const desktop::Handover& ho) { on_second_instance(*app_, ho); };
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

  const std::filesystem::path& home() const { return home_; }

  desktop::FakeDesktop desk;
  desktop::FakeClock clock;
  ui::AppConfig config = ui::app_config();
  DeepLinks links{"kovconvert"};
  ShellParts parts;
  std::vector<std::string> trace;
  bool auto_update = true;
  std::vector<desktop::MenuEntry> account_entries;
  std::optional<std::string> account_error;

 private:
  std::filesystem::path home_;
  std::optional<AppHandle> app_;
};

}  // namespace kov::test
