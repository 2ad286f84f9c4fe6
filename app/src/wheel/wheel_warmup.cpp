#include "wheel/wheel_warmup.hpp"

#include <chrono>
#include <cstdint>
#include <functional>

#include "application/application.hpp"
#include "kov/core/actions.hpp"
#include "kov/core/format.hpp"
#include "wheel/wheel_payload.hpp"
#include "wheel/wheel_state.hpp"
#include "wheel/wheel_window.hpp"

namespace kov::app {

using namespace kov::core;

namespace {

using namespace std::chrono_literals;

// Long enough for the page to render the open ring and the lit segment a few times over.
constexpr auto kRingShownFor = 300ms;
constexpr auto kSegmentLitFor = 150ms;

// The two rings of a drag of one photo: the conversions (one of them dimmed, so that style is drawn
// too) and the actions (longer labels). Between them they use the glyphs and shapes of the real ones.
WheelPayload sample_payload(WheelRing ring) {
  const Format photo[] = {Format::Jpg};
  WheelPayload p;
  if (ring == WheelRing::Formats) {
    p.ring = "formats";
    p.labels = slot_labels(conversion_slots(targets_for_files(photo)));
  } else {
    p.ring = "actions";
    const std::uint8_t items[] = {format_item_byte(Format::Jpg)};
    p.labels = slot_labels(actions_for_files(items));
  }
  p.caption = format_label(Format::Jpg);
  p.reasons.assign(p.labels.size(), std::nullopt);
  if (!p.reasons.empty()) p.reasons.back() = "Needs ffmpeg";
  return p;
}

// The wheel has not been opened since the warm-up began.
bool still_parked(Application& app, std::uint64_t wheel_id) {
  WheelLock wheel(app.wheel_slot());
  return wheel && wheel->phase == WheelPhase::Hidden && wheel->wheel_id == wheel_id;
}

// After `delay`, on the main thread and only while the wheel is still parked: `step`.
void then(Application& app, std::chrono::milliseconds delay, std::uint64_t wheel_id, std::function<void()> step) {
  // A timer that cannot be started only leaves the warm-up unfinished.
  (void)app.clock.after(delay, [&app, wheel_id, step = std::move(step)] {
    app.desktop.post([&app, wheel_id, step] {
      if (still_parked(app, wheel_id)) step();
    });
  });
}

}  // namespace

void warm_wheel(Application& app) {
  std::uint64_t wheel_id = 0;
  {
    WheelLock wheel(app.wheel_slot());
    if (!wheel || wheel->phase != WheelPhase::Hidden || wheel->opened_at) return;
    wheel_id = wheel->wheel_id;
  }
  emit_wheel_open(app, sample_payload(WheelRing::Formats));
  then(app, kRingShownFor, wheel_id, [&app, wheel_id] {
    emit_wheel_open(app, sample_payload(WheelRing::Actions));
    then(app, kRingShownFor, wheel_id, [&app, wheel_id] {
      app.desktop.emit_to(kWheelLabel, "wheel:hover", "0");
      then(app, kSegmentLitFor, wheel_id, [&app] { app.desktop.emit_to(kWheelLabel, "wheel:hide", "null"); });
    });
  });
}

}  // namespace kov::app
