#pragma once
// ToastPayload: what the toast page renders, and its JSON form in the "toast:update" event.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kov::app {

struct ToastPayload {
  std::string title;
  std::uint64_t completed = 0;  // units finished with a result
  std::uint64_t total = 0;      // 0: a one-shot message
  double progress = 0.0;        // 0.0 to 1.0
  bool running = false;
  std::optional<std::string> error;
  std::optional<std::string> note;  // "Already optimized", "Saved to Downloads", "Cancelled" or a message
  std::optional<std::filesystem::path> last_output;  // what the folder button reveals

  friend bool operator==(const ToastPayload&, const ToastPayload&) = default;
};

// Every event carries its own copy; the sender keeps its state.
inline ToastPayload clone_toast_payload(const ToastPayload& p) { return p; }

// The eight keys in declaration order. A progress that is not finite is null; text that is not
// valid UTF-8 (a path's bytes) is written with replacement characters rather than failing.
std::string toast_payload_json(const ToastPayload& p);

}  // namespace kov::app
