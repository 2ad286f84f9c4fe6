#include "jobs/batch_context.hpp"

#include <cmath>
#include <numeric>

#include "application/application.hpp"
#include "base/debug_text.hpp"
#include "base/log_line.hpp"
#include "kov/core/actions.hpp"
#include "toast/toast.hpp"

namespace kov::app {

using namespace kov::core;
using namespace kov::engines;

namespace {

std::uint64_t units_of(const Job& job) { return is_action<act::Zip>(job.action) ? 1 : job.files.size(); }

}  // namespace

BatchContext::BatchContext(Application& app, Job job, CancelFlag cancel)
    : app_(app),
      job_(std::move(job)),
      is_zip_(is_action<act::Zip>(job_.action)),
      total_(units_of(job_)),
      cancel_(std::move(cancel)),
      fractions_(total_, 0.0) {
  toast_.title = action_progress_label(job_.action);
  toast_.total = total_;
  toast_.running = true;
}

const EnvLookup& BatchContext::environment() const { return app_.environment; }

std::optional<std::size_t> BatchContext::next_unit() {
  std::lock_guard lock(next_mutex_);
  if (next_index_ >= total_ || cancel_.is_set()) return std::nullopt;
  return next_index_++;
}

ProgressFn BatchContext::progress_fn(std::size_t unit) {
  return [this, unit](double fraction) {
    // Called on the engines' threads, some of them a tool's output readers: a lost progress
    // update must never end such a thread.
    try {
      report_progress(unit, fraction);
    } catch (...) {
    }
  };
}

void BatchContext::report_progress(std::size_t unit, double fraction) {
  std::lock_guard fractions_lock(fractions_mutex_);
  if (unit >= fractions_.size()) return;
  fractions_[unit] = fraction;
  const double mean = std::accumulate(fractions_.begin(), fractions_.end(), 0.0) / static_cast<double>(total_);
  std::lock_guard toast_lock(toast_mutex_);
  // A NaN difference fails the comparison, so a NaN fraction never sends anything.
  if (std::abs(mean - toast_.progress) >= 0.01) {
    toast_.progress = mean;
    send_toast_update(app_, toast_);
  }
}

void BatchContext::record_result(std::size_t unit, const UnitResult& result) {
  std::lock_guard toast_lock(toast_mutex_);
  if (result) {
    ++toast_.completed;
    const auto& outputs = result->outputs;
    switch (result->kind) {
      case FileOutcome::Kind::Saved:
        if (!outputs.empty()) toast_.last_output = outputs.front();
        break;
      case FileOutcome::Kind::AlreadyOptimized: toast_.note = "Already optimized"; break;
      case FileOutcome::Kind::SavedToDownloads:
        if (!outputs.empty()) toast_.last_output = outputs.front();
        toast_.note = "Saved to Downloads";
        break;
    }
  } else if (!result.error().is_cancelled()) {
    // The first file stands for the single unit of a Zip batch.
    const std::filesystem::path* file = unit < job_.files.size() ? &job_.files[unit] : nullptr;
    const std::string text = result.error().display();
    log_line(app_.environment,
             "job failed: " + action_title(job_.action) + " on " + debug_option(file) + ": " + log_safe(text));
    std::lock_guard errors_lock(errors_mutex_);
    errors_.push_back(text);
  }
  send_toast_update(app_, toast_);
}

void BatchContext::fail_unexpectedly(const std::string& text) {
  std::lock_guard lock(errors_mutex_);
  errors_.push_back(EngineError::failed(text).display());
}

void BatchContext::send_current() {
  std::lock_guard lock(toast_mutex_);
  send_toast_update(app_, toast_);
}

ToastPayload BatchContext::finish() {
  ToastPayload final_state;
  {
    std::lock_guard lock(toast_mutex_);
    final_state = toast_;
  }
  std::vector<std::string> errors;
  {
    std::lock_guard lock(errors_mutex_);
    errors = errors_;
  }
  final_state.running = false;
  final_state.progress = 1.0;
  if (errors.size() == 1) {
    final_state.error = errors.front();
  } else if (errors.size() > 1) {
    final_state.error = errors.front() + " (+" + std::to_string(errors.size() - 1) + " more)";
  } else if (cancel_.is_set()) {
    final_state.note = "Cancelled";
  }
  return final_state;
}

}  // namespace kov::app
