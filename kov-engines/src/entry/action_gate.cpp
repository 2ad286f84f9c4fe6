#include "entry/action_gate.hpp"

#include <algorithm>

#include "kov/core/actions.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

bool offers_variant_of(Format source, const Action& action) {
  const auto offered = actions_for_format(source);
  return std::ranges::any_of(offered, [&](const Action& a) { return a.index() == action.index(); });
}

}  // namespace

bool action_allowed(Format source, const Action& action) {
  return std::visit(
      [&](const auto& a) -> bool {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, act::Convert>) {
          const auto targets = targets_for_format(source);
          return std::ranges::find(targets, a.target) != targets.end();
        } else if constexpr (std::is_same_v<A, act::Compress> || std::is_same_v<A, act::RemoveMetadata>) {
          return actions_contain(action, actions_for_format(source));
        } else if constexpr (std::is_same_v<A, act::CompressForSharing>) {
          return format_kind(source) != FormatKind::Document;
        } else if constexpr (std::is_same_v<A, act::SplitPdf>) {
          return source == Format::Pdf;
        } else if constexpr (std::is_same_v<A, act::Speak> || std::is_same_v<A, act::Transcribe>) {
          return offers_variant_of(source, action);
        } else if constexpr (std::is_same_v<A, act::Crop>) {
          return a.rect.has_value() && actions_contain(Action{act::Crop{}}, actions_for_format(source));
        } else if constexpr (std::is_same_v<A, act::Zip>) {
          return true;
        } else {
          static_assert(std::is_same_v<A, act::AddBackground>);
          return false;
        }
      },
      action);
}

}  // namespace kov::engines
