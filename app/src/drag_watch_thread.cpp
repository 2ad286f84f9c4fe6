#include "drag_watch_thread.hpp"

#include <memory>
#include <mutex>

#include "drag_watch.hpp"
#include "fatal.hpp"
#include "log_line.hpp"

namespace kov {

namespace {

// The drag channel's sending end, set once by start_drag_watch.
struct DragSender {
  std::once_flag once;
  std::shared_ptr<DragChannel> channel;  // written once under `once`, then only read
};

DragSender& drag_sender() {
  static DragSender sender;
  return sender;
}

}  // namespace

void drag_watch_loop(AppHandle& app, desktop::GlobalInput& input, DragChannel& channel) {
  DragWatch watch(app, input);
  for (;;) {
    const DragChannel::Received got = watch.held() ? channel.receive_for(kDragSampleInterval) : channel.receive();
    if (std::holds_alternative<DragChannel::Closed>(got)) return;
    if (const auto* e = std::get_if<MouseHookEvent>(&got)) watch.on_message(*e);
    else watch.on_tick();
  }
}

void start_drag_watch(AppHandle& app, desktop::GlobalInput& input) {
  bool first = false;
  std::shared_ptr<DragChannel> channel;
  std::call_once(drag_sender().once, [&] {
    first = true;
    channel = drag_sender().channel = std::make_shared<DragChannel>();
  });
  if (!first) return;

  auto watching = input.start_primary_button_watch([channel](desktop::PrimaryButtonEvent e) {
    const auto kind = e.down ? MouseHookEvent::Kind::Press : MouseHookEvent::Kind::Release;
    channel->send(MouseHookEvent{kind, e.position});  // a closed channel just drops it
  });
  if (!watching) log_line("mouse hook: button watch failed: " + watching.error());

  spawn_thread([&app, &input, channel] { drag_watch_loop(app, input, *channel); });
}

}  // namespace kov
