#include "drag/drag_watch_thread.hpp"

#include <memory>
#include <mutex>

#include "application/application.hpp"
#include "base/log_line.hpp"
#include "base/spawn_thread.hpp"

namespace kov::app {

void drag_watch_loop(Application& app, desktop::GlobalInput& input, ChannelReceiver<MouseHookEvent>& channel) {
  using Receiver = ChannelReceiver<MouseHookEvent>;
  DragWatch watch(app, input);
  for (;;) {
    if (!watch.held()) {
      const auto event = channel.receive();
      if (!event) return;
      watch.on_message(*event);
      continue;
    }
    const Receiver::Received got = channel.receive_for(kDragSampleInterval);
    if (std::holds_alternative<Receiver::Closed>(got)) return;
    if (const auto* e = std::get_if<MouseHookEvent>(&got))
      watch.on_message(*e);
    else
      watch.on_tick();
  }
}

void start_drag_watch(Application& app, desktop::GlobalInput& input) {
  bool first = false;
  std::call_once(app.drag_watch_started(), [&] { first = true; });
  if (!first) return;

  auto [sender, receiver] = make_channel<MouseHookEvent>();
  auto watching = input.start_primary_button_watch([sender](desktop::PrimaryButtonEvent e) {
    const auto kind = e.down ? MouseHookEvent::Kind::Press : MouseHookEvent::Kind::Release;
    (void)sender.send(MouseHookEvent{kind, e.position});  // a closed channel just drops it
  });
  if (!watching) log_line(app.environment, "mouse hook: button watch failed: " + watching.error());

  spawn_thread([&app, &input, receiver = std::make_shared<ChannelReceiver<MouseHookEvent>>(std::move(receiver))] {
    drag_watch_loop(app, input, *receiver);
  });
}

}  // namespace kov::app
