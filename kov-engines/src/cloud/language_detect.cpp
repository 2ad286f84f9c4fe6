/*
 * Guesses the language of a text with the CLD2 detector and maps it to the two-letter codes in the
 * table below, then decides whether Speak must translate the text. detect_text_language samples
 * only the first 2000 characters and answers none for any language not in the table.
 * speak_translation_target compares that answer with the part of the chosen language before a
 * hyphen.
 */
#include "cloud/language_detect.hpp"

// The detector's header uses FILE without including its declaration.
#include <cstdio>

#include <cld2/public/compact_lang_det.h>

#include "kov/core/lossy_text.hpp"

namespace kov::engines::cloud {
namespace {

std::optional<std::string> table_code(CLD2::Language language) {
  switch (language) {
    case CLD2::ENGLISH: return "en";
    case CLD2::RUSSIAN: return "ru";
    case CLD2::CHINESE:
    // Simplified and traditional Chinese both map to zh.
    case CLD2::CHINESE_T: return "zh";
    case CLD2::SPANISH: return "es";
    case CLD2::PORTUGUESE: return "pt";
    case CLD2::ITALIAN: return "it";
    case CLD2::FRENCH: return "fr";
    case CLD2::GERMAN: return "de";
    case CLD2::UKRAINIAN: return "uk";
    case CLD2::ARABIC: return "ar";
    case CLD2::JAPANESE: return "ja";
    case CLD2::POLISH: return "pl";
    case CLD2::KOREAN: return "ko";
    case CLD2::SWEDISH: return "sv";
    case CLD2::TURKISH: return "tr";
    case CLD2::DUTCH: return "nl";
    case CLD2::VIETNAMESE: return "vi";
    case CLD2::THAI: return "th";
    case CLD2::INDONESIAN: return "id";
    case CLD2::HINDI: return "hi";
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> detect_text_language(std::string_view text) {
  const std::string_view sample = core::first_chars(text, 2000);
  // The summary call answers UNKNOWN_LANGUAGE when it has nothing to go on (no letters, too few
  // words), where the simpler calls would say English.
  CLD2::Language top3[3];
  int percent3[3];
  double scores3[3];
  int text_bytes = 0;
  bool reliable = false;
  int valid_prefix = 0;
  // The third argument marks the text as plain. The top-three languages, percentages, scores and
  // valid prefix are outputs the call requires but this code never reads. The reliable flag is not
  // consulted either, so a weak guess still counts.
  const CLD2::Language language =
      CLD2::ExtDetectLanguageSummaryCheckUTF8(sample.data(), static_cast<int>(sample.size()), true, nullptr, 0, top3,
                                              percent3, scores3, nullptr, &text_bytes, &reliable, &valid_prefix);
  return table_code(language);
}

std::optional<std::string> speak_translation_target(const std::optional<std::string>& language, std::string_view text) {
  if (!language) return std::nullopt;
  const auto detected = detect_text_language(text);
  // With no hyphen, find gives npos and substr keeps the whole code, so "vi-VN" and "vi" both give
  // "vi".
  const std::string_view prefix = std::string_view(*language).substr(0, language->find('-'));
  // The match needs a prefix exactly two characters long. Any other prefix, or a text whose
  // language was not detected, returns the chosen code as the translation target.
  if (detected && prefix.size() == 2 && prefix == *detected) return std::nullopt;
  return *language;
}

}  // namespace kov::engines::cloud
