#pragma once
// The small shared types every engine call carries: the batch's cancel flag, the progress callback
// and the success of one job.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "kov/core/action.hpp"

namespace kov::engines {

// One flag per batch, shared by copies. Setting it is the only way to stop work; nothing clears it.
// Reads and writes are relaxed: a late view of the flag only delays the stop by one check.
class CancelFlag {
 public:
  CancelFlag() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
  bool is_set() const { return flag_->load(std::memory_order_relaxed); }
  void set() const { flag_->store(true, std::memory_order_relaxed); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

// The current file's fraction done, 0.0 to 1.0. May be called from a tool's output-reader threads
// as well as from the worker, so whatever it touches must be safe to use from several threads.
using ProgressFn = std::function<void(double)>;

struct FileOutcome {
  enum class Kind : std::uint8_t { Saved, AlreadyOptimized, SavedToDownloads };

  Kind kind = Kind::Saved;
  std::vector<std::filesystem::path> outputs;  // empty for AlreadyOptimized

  static FileOutcome saved(std::vector<std::filesystem::path> paths) { return {Kind::Saved, std::move(paths)}; }
  static FileOutcome already_optimized() { return {Kind::AlreadyOptimized, {}}; }
  static FileOutcome saved_to_downloads(std::vector<std::filesystem::path> paths) {
    return {Kind::SavedToDownloads, std::move(paths)};
  }

  friend bool operator==(const FileOutcome&, const FileOutcome&) = default;
};

// An image's size in pixels.
struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// A video frame's size.
using FrameSize = PixelSize;

}  // namespace kov::engines
