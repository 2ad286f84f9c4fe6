#include "application/application.hpp"

#include <filesystem>

#include "base/log_line.hpp"
#include "base/spawn_thread.hpp"
#include "drag/drag_watch_thread.hpp"
#include "jobs/batch_runner.hpp"
#include "kov/desktop/show_item.hpp"
#include "wheel/wheel_painted.hpp"
#include "wheel/wheel_window.hpp"

namespace kov::app {

Capabilities program_capabilities(const engines::EnvLookup& environment) {
  return Capabilities{make_editor(), make_account(), make_updater(environment)};
}

Application::Application(desktop::Desktop& desk, desktop::Clock& time, const ui::AppConfig& configuration,
                         DeepLinks& links, Capabilities capabilities, engines::EnvLookup env,
                         desktop::GlobalInput* global_input)
    : desktop(desk),
      clock(time),
      config(configuration),
      deep_links(links),
      environment(std::move(env)),
      input(global_input),
      capabilities_(std::move(capabilities)),
      jobs_(environment) {
  wheel_.store_initial();
}

void Application::show_message_toast(std::string title, std::optional<std::string> text, MessageKind kind) {
  kov::app::show_message_toast(*this, std::move(title), std::move(text), kind);
}

void Application::start_drag_watch() {
  if (input) kov::app::start_drag_watch(*this, *input);
}

void Application::start_job_worker() { kov::app::start_job_worker(*this); }

void Application::hide_wheel_window() { kov::app::hide_wheel_window(*this); }

void Application::submit_job(Job job) { jobs_.submit(std::move(job)); }

void Application::cancel_jobs() { jobs_.cancel(); }

void Application::reveal(const std::string& path) {
  std::filesystem::path item(path);
  if (!item.is_absolute()) return;
  // The file manager is asked from a thread of its own: the page's answer never waits for it.
  spawn_thread([item = std::move(item)] { desktop::show_item(item); });
}

void Application::wheel_painted() { kov::app::wheel_painted(*this); }

}  // namespace kov::app
