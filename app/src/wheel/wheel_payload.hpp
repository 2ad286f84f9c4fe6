#pragma once
// What the wheel offers for the dragged items: the segments (one Action each), their labels, the
// caption, and which segments are dimmed because a tool is missing; and "wheel:open" carrying it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kov/core/action.hpp"
#include "kov/core/format.hpp"
#include "kov/engines/engine_env.hpp"

namespace kov::app {

class Application;
struct WheelState;

struct WheelPayload {
  std::string ring;                                 // "formats" or "actions"
  std::vector<std::string> labels;                  // one per segment
  std::string caption;                              // "HEIC", "FILE" or "3 FILES"
  std::vector<std::optional<std::string>> reasons;  // per segment: none, or "Needs ffmpeg"...
  friend bool operator==(const WheelPayload&, const WheelPayload&) = default;
};

// Called under the wheel lock: chooses the segments for the state's paths and ring, stores them as
// the state's slots and describes them, dimming those whose tool is missing from `env`.
WheelPayload build_wheel_payload(WheelState& state, const engines::EngineEnv& env);

// {"ring":...,"labels":[...],"caption":...,"reasons":[...]}, compact, keys in this order.
std::string wheel_payload_json(const WheelPayload& payload);

// Sends "wheel:open" to the wheel window. Never blocks on the main thread.
void emit_wheel_open(Application& app, const WheelPayload& payload);

// The known formats among the items, by name only (a folder named "x.pdf" counts as a PDF).
std::vector<core::Format> known_formats(std::span<const std::filesystem::path> paths);

// One code per item: its format, kFolderByte for a folder (links followed), kUnknownFormatByte.
std::vector<std::uint8_t> item_formats(std::span<const std::filesystem::path> paths);

// A Convert per target, HEIC left out: the wheel never offers it.
std::vector<core::Action> conversion_slots(std::vector<core::Format> targets);

std::vector<std::string> slot_labels(std::span<const core::Action> slots);

std::vector<std::optional<std::string>> slot_reasons(std::span<const core::Action> slots, const engines::EngineEnv& env,
                                                     std::span<const core::Format> known);

// "HEIC" for one item of known format, "FILE" for one of unknown format, else "{} FILES".
std::string wheel_caption(std::span<const std::filesystem::path> paths, std::span<const core::Format> known);

}  // namespace kov::app
