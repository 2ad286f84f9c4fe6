#pragma once
// Desktop-wide input through X11: XInput2 raw button events, XQueryPointer, XQueryKeymap,
// XGetPointerMapping and XTest. Uses connections of its own, never GTK's.

#include <expected>
#include <memory>
#include <string>

#include "kov/desktop/global_input.hpp"

namespace kov::desktop {

// Fails when no X display can be opened or XInput 2 is missing.
[[nodiscard]] std::expected<std::unique_ptr<GlobalInput>, std::string> make_x11_input();

}  // namespace kov::desktop
