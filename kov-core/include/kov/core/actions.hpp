#pragma once
// What the catalog says about actions: which ones a file or a selection is offered, and how an
// action is titled, labelled while it runs and marked in output names; plus the names of the
// speech languages.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kov/core/action.hpp"
#include "kov/core/format.hpp"

namespace kov::core {

// The actions offered for one format, in wheel order, with their offered payloads.
std::vector<Action> actions_for_format(Format format);

// The action ring for a drop: one byte per item (a format, kFolderByte or kUnknownFormatByte).
// A folder or an unknown item leaves only Zip; Crop is offered for a single item only.
std::vector<Action> actions_for_files(std::span<const std::uint8_t> items);

// Actions offered for every format, in the first format's order.
std::vector<Action> intersect_actions(std::span<const Format> formats);

bool actions_contain(const Action& action, std::span<const Action> list);

// Drops every Crop without a rectangle unless exactly one item was dropped.
std::vector<Action> keep_crop_if_single(std::vector<Action> actions, std::size_t item_count);

// The short name shown on a wheel slot and used in logs and messages.
std::string action_title(const Action& action);

// The toast title while the action runs ("Converting to JPG", "Reading aloud in French").
std::string action_progress_label(const Action& action);

// What the action appends to an output's stem (" Compressed"); none when it keeps the stem.
std::optional<std::string> action_output_suffix(const Action& action);

// Speak and Transcribe carrying `language` (none clears it); other actions come back unchanged.
Action action_with_language(Action action, std::optional<std::string> language);

// English name of one of the 21 speech languages; any other code upper-cased.
std::string language_name(std::string_view code);

struct SpeechLanguage {
  std::string_view code;  // two lower-case ASCII letters
  std::string_view name;  // English
};

// The 21 speech languages, in the order the tray lists them.
std::span<const SpeechLanguage> speech_languages();

}  // namespace kov::core
