#include "wheel/wheel_payload.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <system_error>

#include "application/application.hpp"
#include "kov/core/actions.hpp"
#include "kov/core/lossy_text.hpp"
#include "kov/engines/tool_availability.hpp"
#include "wheel/wheel_state.hpp"
#include "wheel/wheel_window.hpp"

namespace kov::app {

using namespace kov::core;
using namespace kov::engines;

std::vector<Format> known_formats(std::span<const std::filesystem::path> paths) {
  std::vector<Format> out;
  for (const auto& p : paths)
    if (auto f = format_from_path(lossy_path_text(p))) out.push_back(*f);
  return out;
}

std::vector<std::uint8_t> item_formats(std::span<const std::filesystem::path> paths) {
  std::vector<std::uint8_t> out;
  out.reserve(paths.size());
  for (const auto& p : paths) {
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec))
      out.push_back(kFolderByte);
    else
      out.push_back(format_item_byte(format_from_path(lossy_path_text(p))));
  }
  return out;
}

std::vector<Action> conversion_slots(std::vector<Format> targets) {
  std::vector<Action> out;
  for (Format f : targets)
    if (f != Format::Heic) out.emplace_back(act::Convert{f});
  return out;
}

std::vector<std::string> slot_labels(std::span<const Action> slots) {
  std::vector<std::string> out;
  for (const auto& a : slots) out.push_back(action_title(a));
  return out;
}

std::vector<std::optional<std::string>> slot_reasons(std::span<const Action> slots, const EngineEnv& env,
                                                     std::span<const Format> known) {
  std::vector<std::optional<std::string>> out;
  for (const auto& a : slots) out.push_back(missing_tool_reason(env, known, a));
  return out;
}

std::string wheel_caption(std::span<const std::filesystem::path> paths, std::span<const Format> known) {
  if (paths.size() == 1) return known.empty() ? "FILE" : format_label(known.front());
  return fmt::format("{} FILES", paths.size());
}

WheelPayload build_wheel_payload(WheelState& state, const EngineEnv& env) {
  const std::vector<Format> known = known_formats(state.paths);
  if (state.ring == WheelRing::Actions) {
    const auto items = item_formats(state.paths);
    state.slots = actions_for_files(items);
  } else if (known.size() == state.paths.size()) {
    state.slots = conversion_slots(targets_for_files(known));
  } else {
    state.slots.clear();  // an item of unknown format can be converted to nothing
  }
  WheelPayload p;
  p.ring = state.ring == WheelRing::Formats ? "formats" : "actions";
  p.labels = slot_labels(state.slots);
  p.caption = wheel_caption(state.paths, known);
  p.reasons = slot_reasons(state.slots, env, known);
  return p;
}

std::string wheel_payload_json(const WheelPayload& payload) {
  nlohmann::ordered_json j;
  j["ring"] = payload.ring;
  j["labels"] = payload.labels;
  j["caption"] = payload.caption;
  auto reasons = nlohmann::ordered_json::array();
  for (const auto& r : payload.reasons) reasons.push_back(r ? nlohmann::ordered_json(*r) : nlohmann::ordered_json());
  j["reasons"] = std::move(reasons);
  // Replace rather than throw: no text may ever stop an event from being written.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void emit_wheel_open(Application& app, const WheelPayload& payload) {
  app.desktop.emit_to(kWheelLabel, "wheel:open", wheel_payload_json(payload));
}

}  // namespace kov::app
