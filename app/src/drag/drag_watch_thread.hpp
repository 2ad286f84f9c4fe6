#pragma once
// The drag watch's long-lived threads: the layer's primary-button watch feeding the drag channel,
// and the drag-watch thread that samples while the button is held.

#include "base/channel.hpp"
#include "drag/drag_watch.hpp"
#include "kov/desktop/global_input.hpp"

namespace kov::app {

class Application;

// Once per application: creates the drag channel, starts the button watch into it and the
// drag-watch thread. A later call starts nothing. A button watch that cannot start is logged; the program then
// runs on without the gesture.
void start_drag_watch(Application& app, desktop::GlobalInput& input);

// The drag-watch thread's body: waits for a press, then ticks every 16 ms (a message arriving
// earlier shortens the wait) until the release. Returns when the channel closes.
void drag_watch_loop(Application& app, desktop::GlobalInput& input, ChannelReceiver<MouseHookEvent>& channel);

}  // namespace kov::app
