/*
 * Checks detect_text_language on sentences in several scripts, on text with no letters and on
 * empty text, and that only the first 2000 characters decide. It also checks
 * speak_translation_target, which returns the requested language only when the text is detected as
 * something else or cannot be detected.
 */
#include "cloud/language_detect.hpp"

#include <gtest/gtest.h>

namespace kov::engines::cloud {
namespace {

// A single sentence per language is long enough for detection; kEnglish and kVietnamese are reused
// by the tests below.
const std::string kEnglish =
    "The quick brown fox jumps over the lazy dog while the farmer watches from the porch and drinks his coffee.";
const std::string kVietnamese =
    "Hôm nay trời đẹp, chúng tôi đi dạo trong công viên và nói chuyện về những cuốn sách mới mà mình đã đọc.";

// The Malay sentence gives nullopt because Malay is not a detected language, as do digits with
// punctuation and the empty string.
TEST(LanguageDetect, NamesTheLanguagesOfTheTable) {
  const struct {
    std::string text;
    std::optional<std::string> want;
  } cases[] = {
      {kEnglish, "en"},
      {kVietnamese, "vi"},
      {"Le renard brun rapide saute par-dessus le chien paresseux pendant que le fermier regarde depuis la maison.",
       "fr"},
      {"Der schnelle braune Fuchs springt über den faulen Hund, während der Bauer von der Veranda aus zusieht.", "de"},
      {"Быстрая коричневая лиса прыгает через ленивую собаку, пока фермер смотрит с крыльца и пьёт кофе.", "ru"},
      {"今日はとても良い天気なので、私たちは公園を散歩して新しい本について話しました。", "ja"},
      {"วันนี้อากาศดีมาก พวกเราไปเดินเล่นในสวนสาธารณะและคุยกันเรื่องหนังสือเล่มใหม่ที่เพิ่งอ่านจบ", "th"},
      {"Saya suka makan nasi goreng di kedai itu setiap pagi bersama kawan-kawan saya dari pejabat.", std::nullopt},
      {"12345 !!! 678", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_text_language(c.text), c.want) << c.text;
}

// A Vietnamese prefix of exactly 2000 characters, followed by far more English, is still detected
// as Vietnamese, so the text after the limit is ignored.
TEST(LanguageDetect, OnlyTheFirst2000CharactersCount) {
  std::string text;
  while (text.size() < 2000 * 3) text += kVietnamese + " ";
  // Cut to exactly 2000 characters of Vietnamese, then much more English.
  std::size_t chars = 0, at = 0;
  // The loop steps one whole UTF-8 character at a time from its lead byte, so it never lands on a
  // continuation byte.
  while (chars < 2000) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // Below 0x80 a character is one byte, below 0xE0 two, below 0xF0 three, and four otherwise;
    // "ô" has a two-byte lead and "ệ" a three-byte lead.
    at += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    ++chars;
  }
  // at now sits on a character boundary, so the cut leaves valid UTF-8.
  text.resize(at);
  for (int i = 0; i < 100; ++i) text += kEnglish + " ";
  EXPECT_EQ(detect_text_language(text), "vi");
}

// The target is compared with the detected code as given: "en-GB" counts as English, while "EN"
// and "eng" do not and are returned unchanged. When nothing is detected, as with empty text or
// digits, the requested language is returned, and with no language requested there is no
// translation.
TEST(SpeakTranslationTarget, TranslatesOnlyWhenTheTextIsInAnotherLanguage) {
  const struct {
    std::optional<std::string> language;
    std::string text;
    std::optional<std::string> want;
  } cases[] = {
      {std::nullopt, kEnglish, std::nullopt},
      {"vi", kVietnamese, std::nullopt},
      {"vi", kEnglish, "vi"},
      {"en", kEnglish, std::nullopt},
      {"ms", kEnglish, "ms"},
      {"ms", "Saya suka makan nasi goreng di kedai itu setiap pagi bersama kawan-kawan saya dari pejabat.", "ms"},
      {"en-GB", kEnglish, std::nullopt},
      {"EN", kEnglish, "EN"},
      {"eng", kEnglish, "eng"},
      {"vi", "", "vi"},
      {"en", "12345 678", "en"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(speak_translation_target(c.language, c.text), c.want) << c.language.value_or("none") << ": " << c.text;
  }
}

}  // namespace
}  // namespace kov::engines::cloud
