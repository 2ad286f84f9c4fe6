/*
 * Turns a ToastPayload into one-line JSON with its keys in a fixed order.
 */
#include "toast/toast_payload.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

namespace kov::app {

std::string toast_payload_json(const ToastPayload& p) {
  using nlohmann::ordered_json;
  auto optional_text = [](const std::optional<std::string>& t) { return t ? ordered_json(*t) : ordered_json(nullptr); };
  ordered_json j;
  j["title"] = p.title;
  j["completed"] = p.completed;
  j["total"] = p.total;
  j["progress"] = std::isfinite(p.progress) ? ordered_json(p.progress) : ordered_json(nullptr);
  j["running"] = p.running;
  j["error"] = optional_text(p.error);
  j["note"] = optional_text(p.note);
  // The path's native bytes need not be valid UTF-8; the replace handler below keeps the dump from
  // failing on them.
  j["last_output"] = p.last_output ? ordered_json(p.last_output->native()) : ordered_json(nullptr);
  return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace kov::app
