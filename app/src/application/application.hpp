#pragma once
// The running application: the one object that owns the shell's state (the job queue, the wheel
// slot, the toast generation, the engines' environment) and the capabilities wired in at start-up
// (editor, account, updater). It also reaches the desktop layer, the clock and the build-time
// configuration. One instance lives for the whole process; handlers and threads hold references
// to it.
//
// The shell's own entry points are virtual so that tests can record them in a small subclass; the
// program itself never overrides them.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "account/account.hpp"
#include "commands/task_pool.hpp"
#include "editor/editor.hpp"
#include "jobs/engine_env_cell.hpp"
#include "jobs/job.hpp"
#include "jobs/job_queue.hpp"
#include "kov/desktop/clock.hpp"
#include "kov/desktop/desktop.hpp"
#include "kov/desktop/global_input.hpp"
#include "kov/ui/app_config.hpp"
#include "links/deep_links.hpp"
#include "toast/toast.hpp"
#include "updater/updater.hpp"
#include "wheel/wheel_state.hpp"

namespace kov::app {

// The capabilities built on top of the shell.
struct Capabilities {
  std::unique_ptr<Editor> editor;
  std::unique_ptr<Account> account;
  std::unique_ptr<Updater> updater;
};

// The program's own capabilities, as run_app wires them, reading the environment it hands them.
Capabilities program_capabilities(const engines::EnvLookup& environment);

class Application {
 public:
  Application(desktop::Desktop& desk, desktop::Clock& time, const ui::AppConfig& configuration, DeepLinks& links,
              Capabilities capabilities, engines::EnvLookup env, desktop::GlobalInput* global_input = nullptr);
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;
  virtual ~Application() = default;

  desktop::Desktop& desktop;
  desktop::Clock& clock;
  const ui::AppConfig& config;
  DeepLinks& deep_links;
  // The environment the program was started with (the process's, handed down by run_app): every
  // per-user place and setting below the start-up is read through it.
  const engines::EnvLookup environment;
  // Desktop-wide button, cursor and keys for the drag gesture; none: the gesture is off.
  desktop::GlobalInput* input = nullptr;

  Editor& editor() { return *capabilities_.editor; }
  Account& account() { return *capabilities_.account; }
  Updater& updater() { return *capabilities_.updater; }

  JobQueue& jobs() { return jobs_; }
  WheelSlot& wheel_slot() { return wheel_; }
  ToastState& toast_state() { return toast_; }
  // The engines' environment, built from `environment` on first use (from any thread) and then only
  // read.
  const engines::EngineEnv& engine_env() {
    return engine_env_.get([this] { return engines::make_engine_env(environment); });
  }
  // Guards the one start of the drag watch.
  std::once_flag& drag_watch_started() { return drag_watch_started_; }
  // Guards the one request to end the program.
  std::once_flag& exit_requested() { return exit_requested_; }
  // Set by the tray's first "quit" (which may wait for the editor's saves); a second one ends at once.
  std::atomic<bool>& quit_waits() { return quit_waits_; }
  // The threads the editor's data commands run on.
  TaskPool& tasks() { return tasks_; }

  // Any thread: a one-shot message in the toast (the log is base/log_line.hpp).
  void show_message_toast(std::string title, std::optional<std::string> text, MessageKind kind);

  // Long-lived background work, started once by setup_app in its order.
  virtual void start_drag_watch();  // nothing without desktop input (already logged at start)
  virtual void start_job_worker();

  // Main thread: hides the wheel window; the wheel's state is left as it is.
  virtual void hide_wheel_window();

  // Any thread: queues a batch on the job queue; cancels the running batch.
  virtual void submit_job(Job job);
  virtual void cancel_jobs();

  // Page commands of the shell (main thread).
  virtual void reveal(const std::string& path);
  virtual void wheel_painted();

 private:
  Capabilities capabilities_;
  JobQueue jobs_;
  WheelSlot wheel_;
  ToastState toast_;
  EngineEnvCell engine_env_;
  std::once_flag drag_watch_started_;
  std::once_flag exit_requested_;
  std::atomic<bool> quit_waits_{false};
  // Last, so it is destroyed first: its workers finish while everything they use still exists.
  TaskPool tasks_;
};

}  // namespace kov::app
