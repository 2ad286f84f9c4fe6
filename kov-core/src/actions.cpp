/*
 * Decides which actions a selection of files offers and how each action is named on screen.
 * actions_for_files turns each item byte into a format and looks up that format kind's list in
 * actions_for_format. intersect_actions then keeps only the actions that every format shares, and
 * keep_crop_if_single drops a crop with no rectangle unless exactly one item is selected. The
 * naming functions visit the Action variant through an Overloaded set, so adding an alternative
 * means adding a lambda to each set. Speak and Transcribe carry an optional language code, which
 * action_with_language sets and the labels print through kLanguages.
 */
#include "kov/core/actions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "unicode_text.hpp"

namespace kov::core {

namespace {

// language_name searches this table, and speech_languages hands it out in this same order. A code
// that is not listed is still named, as the code in upper case.
constexpr std::array<SpeechLanguage, 21> kLanguages = {{
    {"vi", "Vietnamese"}, {"en", "English"},    {"zh", "Chinese"},    {"ja", "Japanese"}, {"ko", "Korean"},
    {"th", "Thai"},       {"id", "Indonesian"}, {"ms", "Malay"},      {"hi", "Hindi"},    {"fr", "French"},
    {"de", "German"},     {"es", "Spanish"},    {"pt", "Portuguese"}, {"it", "Italian"},  {"ru", "Russian"},
    {"uk", "Ukrainian"},  {"pl", "Polish"},     {"nl", "Dutch"},      {"sv", "Swedish"},  {"tr", "Turkish"},
    {"ar", "Arabic"},
}};

// Merges the lambdas into one callable, so std::visit calls the one whose parameter matches the
// alternative held.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

// For "vi" this gives " in Vietnamese". With no language it gives nothing, so the label reads just
// "Reading aloud".
std::string language_part(const std::optional<std::string>& language) {
  return language ? fmt::format(" in {}", language_name(*language)) : std::string();
}

// For "vi" this gives " (VI)", the code itself in upper case rather than its name.
std::string language_tag(const std::optional<std::string>& language) {
  return language ? fmt::format(" ({})", unicode_upper(*language)) : std::string();
}

}  // namespace

std::vector<Action> actions_for_format(Format format) {
  using namespace act;
  // Within each list the order matters: intersect_actions keeps the first format's order.
  switch (format_kind(format)) {
    case FormatKind::Image: return {Compress{}, CompressForSharing{}, Crop{}, AddBackground{}, RemoveMetadata{}, Zip{}};
    case FormatKind::Pdf:
      return {Compress{}, CompressForSharing{}, SplitPdf{}, RemoveMetadata{}, Crop{}, Speak{}, Zip{}};
    case FormatKind::Document: return {Speak{}, Zip{}};
    case FormatKind::Video: return {Compress{}, CompressForSharing{}, RemoveMetadata{}, Transcribe{}, Crop{}, Zip{}};
    case FormatKind::Audio: return {Compress{}, CompressForSharing{}, RemoveMetadata{}, Transcribe{}, Zip{}};
  }
  // Reached only if format_kind yields a value outside the kinds listed above.
  return {};
}

// Keeps the first format's actions that every other format also has. For example, Image then Video
// gives Compress, CompressForSharing, Crop, RemoveMetadata, Zip, in Image's order.
std::vector<Action> intersect_actions(std::span<const Format> formats) {
  // An empty selection offers nothing.
  if (formats.empty()) return {};
  std::vector<Action> common = actions_for_format(formats.front());
  for (const Format f : formats.subspan(1)) {
    const std::vector<Action> other = actions_for_format(f);
    std::erase_if(common, [&](const Action& a) { return !actions_contain(a, other); });
  }
  return common;
}

// Uses the Action variant's own equality, so both the alternative and its fields have to match.
bool actions_contain(const Action& action, std::span<const Action> list) {
  return std::ranges::find(list, action) != list.end();
}

std::vector<Action> keep_crop_if_single(std::vector<Action> actions, std::size_t item_count) {
  if (item_count == 1) return actions;
  // Only a Crop without a rect is removed when there are several items; a Crop that already holds
  // a rect stays at any count.
  std::erase_if(actions, [](const Action& a) {
    const auto* crop = std::get_if<act::Crop>(&a);
    return crop != nullptr && !crop->rect;
  });
  return actions;
}

std::vector<Action> actions_for_files(std::span<const std::uint8_t> items) {
  if (items.empty()) return {};
  std::vector<Format> formats;
  formats.reserve(items.size());
  for (const std::uint8_t item : items) {
    // Folders and unknown items can only be zipped; bytes that name no format count as unknown.
    const std::optional<Format> f = format_from_byte(item);
    // One unknown item makes the whole selection zip-only, even when every other item has a known
    // format.
    if (!f) return {act::Zip{}};
    formats.push_back(*f);
  }
  // Crop survives only for a single item; several items of the same format lose it here.
  return keep_crop_if_single(intersect_actions(formats), items.size());
}

std::string action_title(const Action& action) {
  return std::visit(Overloaded{
                        [](const act::Convert& a) { return format_label(a.target); },
                        [](const act::Compress&) { return std::string("Compress"); },
                        [](const act::RemoveMetadata&) { return std::string("Remove Metadata"); },
                        [](const act::CompressForSharing&) { return std::string("Compress for Sharing"); },
                        [](const act::SplitPdf&) { return std::string("Split PDF"); },
                        [](const act::Zip&) { return std::string("Zip"); },
                        [](const act::Speak&) { return std::string("Speak"); },
                        [](const act::Transcribe&) { return std::string("Transcribe"); },
                        [](const act::Crop&) { return std::string("Crop"); },
                        [](const act::AddBackground&) { return std::string("Add Background"); },
                    },
                    action);
}

std::string action_progress_label(const Action& action) {
  return std::visit(
      Overloaded{
          [](const act::Convert& a) { return fmt::format("Converting to {}", format_label(a.target)); },
          [](const act::Compress&) { return std::string("Compressing"); },
          [](const act::RemoveMetadata&) { return std::string("Removing metadata"); },
          [](const act::CompressForSharing&) { return std::string("Compressing for sharing"); },
          [](const act::SplitPdf&) { return std::string("Splitting PDF"); },
          [](const act::Zip&) { return std::string("Zipping"); },
          [](const act::Speak& a) { return fmt::format("Reading aloud{}", language_part(a.language)); },
          [](const act::Transcribe& a) { return fmt::format("Transcribing{}", language_part(a.language)); },
          [](const act::Crop&) { return std::string("Cropping"); },
          [](const act::AddBackground&) { return std::string("Adding background"); },
      },
      action);
}

// Text appended to an output name, such as " Voice (VI)" for a Speak in "vi". Convert, SplitPdf
// and Zip give none, so the caller must name those outputs some other way.
std::optional<std::string> action_output_suffix(const Action& action) {
  using Suffix = std::optional<std::string>;
  return std::visit(
      Overloaded{
          [](const act::Convert&) -> Suffix { return std::nullopt; },
          [](const act::Compress&) -> Suffix { return " Compressed"; },
          [](const act::RemoveMetadata&) -> Suffix { return " Clean"; },
          [](const act::CompressForSharing&) -> Suffix { return " Share"; },
          [](const act::SplitPdf&) -> Suffix { return std::nullopt; },
          [](const act::Zip&) -> Suffix { return std::nullopt; },
          [](const act::Speak& a) -> Suffix { return fmt::format(" Voice{}", language_tag(a.language)); },
          [](const act::Transcribe& a) -> Suffix { return fmt::format(" Transcript{}", language_tag(a.language)); },
          [](const act::Crop&) -> Suffix { return " Cropped"; },
          [](const act::AddBackground&) -> Suffix { return " With Background"; },
      },
      action);
}

// Only Speak and Transcribe take a language. Any other action comes back unchanged and the
// language is dropped, while passing nullopt clears a language already set.
Action action_with_language(Action action, std::optional<std::string> language) {
  if (auto* speak = std::get_if<act::Speak>(&action)) {
    speak->language = std::move(language);
  } else if (auto* transcribe = std::get_if<act::Transcribe>(&action)) {
    transcribe->language = std::move(language);
  }
  return action;
}

std::span<const SpeechLanguage> speech_languages() { return kLanguages; }

// Matches exactly and case-sensitively, so "VI" is not found and comes back as "VI", and "xx"
// gives "XX".
std::string language_name(std::string_view code) {
  for (const auto& [known, name] : kLanguages) {
    if (code == known) return std::string(name);
  }
  return unicode_upper(code);
}

}  // namespace kov::core
