#pragma once
// Records every progress value an engine reports; the reports may come from any thread.

#include <mutex>
#include <vector>

#include "kov/engines/engine_types.hpp"

namespace kov::testing {

struct ProgressLog {
  std::mutex mutex;  // guards `values`; taken alone
  std::vector<double> values;
  ProgressFn fn() {
    return [this](double v) {
      std::lock_guard lock(mutex);
      values.push_back(v);
    };
  }
};

}  // namespace kov::testing
