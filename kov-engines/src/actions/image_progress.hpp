#pragma once
// An image job's fraction done, told by the vips runs it is made of: each run covers a part of the
// whole job, and the job reports the runs' own fractions within their parts, never a value below
// one it has already reported (a run that starts over, or a part that begins below the point
// reached, holds the value where it is).

#include <memory>
#include <mutex>

#include "kov/engines/engine_types.hpp"

namespace kov::engines {

class JobProgress {
 public:
  // Reports go to `report` (none: nothing is reported and parts are empty callbacks).
  explicit JobProgress(ProgressFn report);

  // A callback for the part of the job from `from` to `to` (fractions of the whole): its 0 to 1
  // become `from` to `to`. Safe to call from any thread; it may outlive this object.
  ProgressFn part(double from, double to) const;

 private:
  struct State {
    // Guards `reached`; held while `report` runs, so the caller's progress locks nest inside it.
    std::mutex mutex;
    double reached = 0;
    ProgressFn report;
  };
  std::shared_ptr<State> state_;
};

}  // namespace kov::engines
