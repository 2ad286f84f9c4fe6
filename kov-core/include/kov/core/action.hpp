#pragma once
// Action: the unit of work that travels from a wheel slot (or the editor, or the sign-in gate)
// through the job queue to the engines. The variant index is the action's tag; std::variant's
// equality is exactly the structural equality actions need.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kov/core/format.hpp"

namespace kov::core {

struct CropRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const CropRect&, const CropRect&) = default;
};

// One requested part of a PDF split; `end` absent means up to the last page.
struct PageSpec {
  std::uint64_t start = 1;
  std::optional<std::uint64_t> end;
  friend bool operator==(const PageSpec&, const PageSpec&) = default;
};

namespace act {
struct Convert {
  Format target;
  friend bool operator==(const Convert&, const Convert&) = default;
};
struct Compress {
  friend bool operator==(const Compress&, const Compress&) = default;
};
struct RemoveMetadata {
  friend bool operator==(const RemoveMetadata&, const RemoveMetadata&) = default;
};
struct CompressForSharing {
  std::uint64_t target_bytes = 25'000'000;
  friend bool operator==(const CompressForSharing&, const CompressForSharing&) = default;
};
struct SplitPdf {
  std::vector<PageSpec> pages;
  friend bool operator==(const SplitPdf&, const SplitPdf&) = default;
};
struct Zip {
  friend bool operator==(const Zip&, const Zip&) = default;
};
struct Speak {
  std::optional<std::string> language;
  friend bool operator==(const Speak&, const Speak&) = default;
};
struct Transcribe {
  std::optional<std::string> language;
  friend bool operator==(const Transcribe&, const Transcribe&) = default;
};
struct Crop {
  std::optional<CropRect> rect;
  friend bool operator==(const Crop&, const Crop&) = default;
};
struct AddBackground {
  friend bool operator==(const AddBackground&, const AddBackground&) = default;
};
}  // namespace act

using Action = std::variant<act::Convert, act::Compress, act::RemoveMetadata, act::CompressForSharing, act::SplitPdf,
                            act::Zip, act::Speak, act::Transcribe, act::Crop, act::AddBackground>;

// The tag of an action: 0 (Convert) to 9 (AddBackground), the order everything switches on.
inline std::size_t action_tag(const Action& a) { return a.index(); }

template <class T>
bool is_action(const Action& a) {
  return std::holds_alternative<T>(a);
}

// Speak and Transcribe: the actions the console service does for the signed-in account.
inline bool is_cloud_action(const Action& a) { return is_action<act::Speak>(a) || is_action<act::Transcribe>(a); }

}  // namespace kov::core
