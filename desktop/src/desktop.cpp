// The checks every implementation of the layer shares, made once here before the hooks run.
#include "kov/desktop/desktop.hpp"

namespace kov::desktop {

// The constructing thread is recorded as the main thread, so a Desktop has to be constructed on
// the thread that runs its main loop.
Desktop::Desktop() : main_thread_(std::this_thread::get_id()) {}

void Desktop::set_handlers(Handlers handlers) { handlers_ = std::move(handlers); }

bool Desktop::is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

// On the main thread the function runs at once, before run_on_main returns; from any other thread
// it is queued with post and runs later.
void Desktop::run_on_main(std::function<void()> fn) {
  if (is_main_thread()) {
    fn();
  } else {
    post(std::move(fn));
  }
}

[[nodiscard]] std::expected<void, std::string> Desktop::create_window(const WindowSpec& spec) {
  // Duplicate labels are refused before the implementation hook runs, and the check happens on the
  // calling thread rather than through run_on_main.
  if (has_window(spec.label)) return std::unexpected("a window labelled " + spec.label + " already exists");
  return do_create_window(spec);
}

// The label is looked up when the request runs: a window may be created or closed meanwhile.
void Desktop::window_request(const std::string& label, std::function<void()> hook) {
  // The label is captured by value, so the caller's string may go away before the queued request
  // runs; if the label has disappeared by then, the hook is skipped without any error.
  run_on_main([this, label, hook = std::move(hook)] {
    if (has_window(label)) hook();
  });
}

// Like each request below, this one only queues the implementation hook through window_request, so
// it may run after the call returns and is dropped if the window is gone by then.
void Desktop::move_window(const std::string& label, int x, int y) {
  window_request(label, [this, label, x, y] { do_move_window(label, x, y); });
}

void Desktop::resize_window(const std::string& label, double width, double height) {
  window_request(label, [this, label, width, height] { do_resize_window(label, width, height); });
}

void Desktop::show_window(const std::string& label) {
  window_request(label, [this, label] { do_show_window(label); });
}

void Desktop::show_no_activate(const std::string& label, PointerNudge nudge) {
  window_request(label, [this, label, nudge] { do_show_no_activate(label, nudge); });
}

void Desktop::hide_window(const std::string& label) {
  window_request(label, [this, label] { do_hide_window(label); });
}

void Desktop::focus_window(const std::string& label) {
  window_request(label, [this, label] { do_focus_window(label); });
}

void Desktop::renew_web_process(const std::string& label) {
  window_request(label, [this, label] { do_renew_web_process(label); });
}

void Desktop::make_tool_window(const std::string& label) {
  window_request(label, [this, label] { do_make_tool_window(label); });
}

void Desktop::set_fallback_shape(const std::string& label, RoundedRect outline) {
  window_request(label, [this, label, outline] { do_set_fallback_shape(label, outline); });
}

void Desktop::dispatch_command(CommandCall call, ReplyPtr reply) const {
  // The name is copied first because the call is moved into the handler and is needed afterwards
  // for the error text.
  const std::string name = call.name;
  // When no command handler is set, or the handler returns false, the page gets "Command <name>
  // not found". If the handler had already answered, the Reply contract ignores this second
  // answer.
  const bool handled = handlers_.on_command && handlers_.on_command(std::move(call), reply);
  if (!handled) reply->error("Command " + name + " not found");
}

void Desktop::deliver_file_drag(const std::string& label, const FileDragEvent& event) const {
  // Each deliver_ function passes its event to the matching handler and does nothing when that
  // handler is unset.
  if (handlers_.on_file_drag) handlers_.on_file_drag(label, event);
}

void Desktop::deliver_menu(const std::string& id) const {
  if (handlers_.on_menu) handlers_.on_menu(id);
}

void Desktop::deliver_second_instance(const Handover& handover) const {
  if (handlers_.on_second_instance) handlers_.on_second_instance(handover);
}

void Desktop::deliver_display_lost() const {
  if (handlers_.on_display_lost) handlers_.on_display_lost();
}

void Desktop::deliver_page_reloaded(const std::string& label, const std::string& reason,
                                    std::chrono::seconds wait) const {
  if (handlers_.on_page_reloaded) handlers_.on_page_reloaded(label, reason, wait);
}

void Desktop::deliver_page_loaded(const std::string& label) const {
  if (handlers_.on_page_loaded) handlers_.on_page_loaded(label);
}

void Desktop::deliver_window_closed(const std::string& label) const {
  if (handlers_.on_window_closed) handlers_.on_window_closed(label);
}

void Desktop::deliver_window_closing(const std::string& label) const {
  if (handlers_.on_window_closing) handlers_.on_window_closing(label);
}

}  // namespace kov::desktop
