/*
 * Maps each vips run's fraction into its slice of one shared job fraction that never goes down.
 */
#include "actions/image_progress.hpp"

#include <algorithm>
#include <cmath>

namespace kov::engines {

JobProgress::JobProgress(ProgressFn report) {
  if (report) {
    state_ = std::make_shared<State>();
    state_->report = std::move(report);
  }
}

ProgressFn JobProgress::part(double from, double to) const {
  if (!state_) return {};
  // With part(0.2, 0.6), a fraction of 0.5 reports 0.4. NaN and infinity are dropped, and
  // out-of-range fractions are clamped first.
  return [state = state_, from, to](double fraction) {
    if (!std::isfinite(fraction)) return;
    const double whole = from + (to - from) * std::clamp(fraction, 0.0, 1.0);
    const std::lock_guard lock(state->mutex);
    if (whole <= state->reached) return;
    state->reached = whole;
    state->report(whole);
  };
}

}  // namespace kov::engines
