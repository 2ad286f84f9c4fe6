#pragma once
// The wheel page's report that it has drawn a "wheel:open": logs the time from the tap that opened
// the wheel to that first painted frame, and has the editor's window prepared when the wheel offers
// an edit (see opens_editor) and there is none.

namespace kov::app {

class Application;

// Main thread. Nothing is logged (or prepared) before the wheel has ever opened. Each later call
// measures from the same opening, until the next one. The preparation is posted, after the report.
void wheel_painted(Application& app);

}  // namespace kov::app
