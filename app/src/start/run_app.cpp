#include "start/run_app.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "application/application.hpp"
#include "application/program_exit.hpp"
#include "base/debug_text.hpp"
#include "base/fatal.hpp"
#include "base/log_line.hpp"
#include "base/standard_error.hpp"
#include "commands/command_table.hpp"
#include "editor/editor_scratch.hpp"
#include "editor/editor_window.hpp"
#include "kov/desktop/gtk_desktop.hpp"
#include "kov/desktop/real_clock.hpp"
#include "kov/desktop/single_instance.hpp"
#include "kov/desktop/x11_input.hpp"
#include "kov/engines/child_environment.hpp"
#include "kov/engines/own_folder.hpp"
#include "kov/engines/user_places.hpp"
#include "links/second_instance.hpp"
#include "start/app_context_thread.hpp"
#include "start/declared_windows.hpp"
#include "start/leftovers_at_start.hpp"
#include "start/setup_app.hpp"
#include "tray/tray_menu.hpp"
#include "wheel/wheel_drag_events.hpp"
#include "wheel/wheel_warmup.hpp"
#include "wheel/wheel_window.hpp"

namespace kov::app {

namespace {

void print_error(const std::string& text) { write_to_standard_error(text + "\n"); }

std::string current_dir() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  return ec ? std::string{} : p.string();
}

// Where the single-instance socket goes when the session gives no private runtime folder: a folder
// of the program's own beside its log, which no other user can take. Only inside a state folder
// that passes the log's own check, and only through the descriptor of that check (`state`, held
// open while the place is used): another user who could rename entries above it could otherwise
// swap it for theirs in between. Else why there is none.
std::expected<desktop::SingleInstance::Fallback, std::string> instance_folder(const EnvLookup& environment,
                                                                              engines::UniqueFd& state) {
  const auto folder = log_folder(environment);
  if (!folder) return std::unexpected("no state folder: neither LOCALAPPDATA nor HOME is set");
  // A relative one would be made in whatever the working folder is.
  if (!folder->is_absolute())
    return std::unexpected("the state folder " + folder->string() + " is not an absolute path");
  auto checked = engines::open_own_folder(*folder);
  if (!checked) return std::unexpected(engines::OwnFileError{*folder, checked.error()}.text());
  state = std::move(*checked);
  return desktop::SingleInstance::Fallback{*folder / "instance", state.get()};
}

}  // namespace

int run_app(int argc, char** argv) {
  // The process environment, handed down from here: nothing below reads the per-user places or the
  // account's variables any other way. The console key stays in this lookup only.
  const auto home_refused = engines::settle_home_variable();
  const EnvLookup environment = engines::withdraw_secrets_from_environment();
  if (home_refused) log_line(environment, "start-up: " + log_safe(*home_refused));
  auto built = build_app_context_on_thread();
  if (!built) {
    print_error("unable to create thread with 8MiB stack");
    return kExitFatal;
  }
  if (!*built) {
    print_error(built->error());
    return kExitFatal;
  }
  const ui::AppContext context = std::move(**built);
  const ui::AppConfig& config = context.config;

  // Taken before the display is touched: a second start hands over and ends without needing one.
  const std::vector<std::string> args(argv, argv + argc);
  engines::UniqueFd state_folder;
  const auto fallback = instance_folder(environment, state_folder);
  auto acquired = desktop::SingleInstance::acquire(config.identifier, desktop::Handover{args, current_dir()}, fallback);
  state_folder.reset();  // the instance holds its own descriptor of its folder
  if (!acquired) {
    print_error("error while running Kov Convert: " + acquired.error());
    return kExitFatal;
  }
  if (std::holds_alternative<desktop::SingleInstance::HandedOver>(*acquired)) return 0;
  auto instance = std::move(std::get<std::unique_ptr<desktop::SingleInstance>>(*acquired));

  // Only the session's one instance gets here; other sessions' runs are still alive and keep theirs.
  remove_leftovers_and_keep_record(environment);

  DeepLinks deep_links(config.deep_link_schemes.front());
  deep_links.handle_command_line(args);  // the URL the program was started with, if any

  // Before GTK opens its display: the X11 input sets up Xlib for several threads.
  auto input = desktop::make_x11_input();
  if (!input) log_line(environment, "mouse hook: " + input.error());

  auto made =
      desktop::make_gtk_desktop(&argc, &argv,
                                desktop::DesktopConfig{config.product_name, config.identifier,
                                                       config.content_security_policy, desktop_assets(context.assets)});
  if (!made) {
    print_error("error while running Kov Convert: " + made.error());
    return kExitFatal;
  }
  desktop::Desktop& desk = **made;
  ensure_tools_dir_variable(desk);
  desktop::RealClock clock;
  // The one application object, with the program's editor, account and updater.
  Application app(desk, clock, config, deep_links, program_capabilities(environment), environment,
                  input ? input->get() : nullptr);

  desktop::Handlers handlers;
  handlers.on_command = [&app](desktop::CommandCall call, desktop::ReplyPtr reply) {
    return dispatch_command(app, std::move(call), std::move(reply));
  };
  handlers.on_file_drag = [&app](const std::string& label, const desktop::FileDragEvent& e) {
    on_wheel_drag_event(app, label, e);
  };
  handlers.on_menu = [&app](const std::string& id) { on_tray_menu_event(app, id); };
  handlers.on_second_instance = [&app](const desktop::Handover& h) { on_second_instance(app, h); };
  handlers.on_display_lost = [&app] {
    log_line(app.environment, "exit: lost the connection to the display");
    stop_work_for_exit(app);
    app.editor().end_saves_at_exit(app, kExitGrace);
  };
  handlers.on_page_reloaded = [&app](const std::string& label, const std::string& reason, std::chrono::seconds wait) {
    log_line(app.environment, "page: the web process of \"" + label + "\" " + reason + ", page reloaded" +
                                  (wait.count() > 0 ? " in " + std::to_string(wait.count()) + " s" : ""));
  };
  handlers.on_page_loaded = [&app](const std::string& label) {
    if (label == kWheelLabel) warm_wheel(app);
  };
  handlers.on_window_closed = [&app](const std::string& label) {
    if (label == kEditorLabel) app.editor().editor_window_closed(app);
  };
  handlers.on_window_closing = [&app](const std::string& label) {
    if (label == kEditorLabel) app.editor().editor_window_closing(app);
  };
  desk.set_handlers(std::move(handlers));
  watch_exit_signals(app);

  // Once the loop runs: the declared windows, then setup. Either failing stops the program.
  desk.post([&app, &desk, &config] {
    auto ready = create_declared_windows(desk, config);
    if (ready) ready = setup_app(app);
    if (!ready) {
      print_error(ready.error());
      desk.quit(kExitFatal);
    }
  });
  // After the setup's closure: hand-overs are queued behind it.
  if (auto served = desk.attach_single_instance(std::move(instance)); !served) fatal_exit("failed to spawn thread");
  const int code = desk.run();
  // Whatever ended the loop, a batch still running stops first (within the grace of an exit
  // request that already asked it to).
  app.jobs().stop(kExitGrace);
  // The editor's saves still under way are logged with what they did not write; an image being
  // written is finished first, so nothing of it is left half-written.
  app.editor().end_saves_at_exit(app, kExitGrace);
  // Like the jobs' work folders, the editor's scratch folder goes with a run that ends normally.
  remove_editor_scratch_folder(engines::user_places(environment).scratch_root);
  // Background threads are never joined and still hold the handle: end here, without unwinding.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace kov::app
