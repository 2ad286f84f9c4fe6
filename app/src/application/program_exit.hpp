#pragma once
// Ending the program on request (the tray's "quit", a termination signal) or when its display goes
// away: the running batch is cancelled and gets a short, bounded time to stop its tools and remove
// its temporaries before the process ends. Whatever is still running after that ends with the
// process (tools are started so that they die with it, and the next start removes what is left).

#include <chrono>

namespace kov::app {

class Application;

inline constexpr std::chrono::milliseconds kExitGrace{2000};

// Any thread: stops the job queue (waiting at most `grace` for the running batch) on a thread of
// its own, then asks the event loop to end with `code`. The event loop keeps serving meanwhile, so
// the batch can still finish its work that needs the main thread. Only the first request acts.
void request_exit(Application& app, int code, std::chrono::milliseconds grace = kExitGrace);

// Main thread: the tray's "quit". With saves of the editor under way, the first one waits for them
// (the toast says so) and then exits; a second one exits at once, stopping them (see request_exit).
void request_quit(Application& app);

// The same wait on the calling thread, for when there is no event loop to return to (the display
// is gone, or the loop has already ended).
void stop_work_for_exit(Application& app, std::chrono::milliseconds grace = kExitGrace);

// From now on SIGTERM, SIGINT and SIGHUP (a logout, a service manager, Ctrl+C) are logged and
// become request_exit(app, 0) on a thread of their own. Call once, after the application exists.
void watch_exit_signals(Application& app);

}  // namespace kov::app
