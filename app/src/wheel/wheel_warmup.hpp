#pragma once
// Warming the wheel at start-up. The first wheel after start would pay for everything the web engine
// does for the first time (its compositor's first frames, fonts, layout of the ring: 150 to 800 ms
// against about 45 ms later). While the wheel is still parked out of sight, its page draws a full
// ring once, lights a segment and takes the ring down again, so the first real opening finds all of
// that done. Nothing of it is visible, and it stops as soon as the wheel is really opened.

namespace kov::app {

class Application;

// Main thread, when the wheel's page has loaded. Does nothing once the wheel has been opened.
void warm_wheel(Application& app);

}  // namespace kov::app
