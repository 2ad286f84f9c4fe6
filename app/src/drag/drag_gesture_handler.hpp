#pragma once
// One drag sample through the catalog's gesture machine, and what its outcome does to the wheel.

#include "kov/core/drag_gesture.hpp"
#include "kov/desktop/types.hpp"

namespace kov::app {

class Application;

// The layer's physical key state as the gesture machine reads it.
core::ModifierKeys modifier_keys(const desktop::KeyState& keys);

// Runs drag_gesture_step under the wheel lock, then (lock released) opens the wheel at the cursor,
// switches its ring, or hides it 150 ms later. `cursor` is in physical screen pixels.
void handle_drag_gesture(Application& app, core::ModifierKeys keys, const core::DragSample& sample,
                         desktop::PointF cursor);

}  // namespace kov::app
