#pragma once
// Which language a text is in, for deciding whether Speak must translate it into the chosen speech
// language first.

#include <optional>
#include <string>
#include <string_view>

namespace kov::engines::cloud {

// The two-letter code of the most likely language of the text's first 2000 characters, among the
// twenty languages the console service translates from (en, ru, zh, es, pt, it, fr, de, uk, ar,
// ja, pl, ko, sv, tr, nl, vi, th, id, hi); none for any other language or no answer.
std::optional<std::string> detect_text_language(std::string_view text);

// The translation target for Speak: none without a chosen language, or when the text is already in
// it (its part before a hyphen is the detected two-letter code); else the whole chosen code.
std::optional<std::string> speak_translation_target(const std::optional<std::string>& language, std::string_view text);

}  // namespace kov::engines::cloud
