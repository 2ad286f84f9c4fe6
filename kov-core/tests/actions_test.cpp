#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kov/core/actions.hpp"

namespace kov::core {
namespace {

using F = Format;
using Actions = std::vector<Action>;
using Items = std::vector<std::uint8_t>;

std::uint8_t item(Format f) { return format_byte(f); }

const Action kCompress = act::Compress{};
const Action kShare = act::CompressForSharing{};
const Action kClean = act::RemoveMetadata{};
const Action kSplit = act::SplitPdf{};
const Action kZip = act::Zip{};
const Action kSpeak = act::Speak{};
const Action kTranscribe = act::Transcribe{};
const Action kCrop = act::Crop{};
const Action kBackground = act::AddBackground{};

TEST(ActionsForFormat, OfferedListsPerKind) {
  const std::vector<std::pair<Format, Actions>> cases = {
      {F::Png, {kCompress, kShare, kCrop, kBackground, kClean, kZip}},
      {F::Gif, {kCompress, kShare, kCrop, kBackground, kClean, kZip}},
      {F::Pdf, {kCompress, kShare, kSplit, kClean, kCrop, kSpeak, kZip}},
      {F::Docx, {kSpeak, kZip}},
      {F::Html, {kSpeak, kZip}},
      {F::Mkv, {kCompress, kShare, kClean, kTranscribe, kCrop, kZip}},
      {F::Opus, {kCompress, kShare, kClean, kTranscribe, kZip}},
  };
  for (const auto& [format, actions] : cases) {
    EXPECT_EQ(actions_for_format(format), actions) << format_identifier(format);
  }
  // The offered payloads: 25 MB for sharing, an empty split, no language, no rectangle.
  EXPECT_EQ(std::get<act::CompressForSharing>(actions_for_format(F::Png)[1]).target_bytes, 25'000'000u);
}

TEST(ActionsForFiles, OffersWhatEverySelectedItemOffers) {
  const std::vector<std::pair<Items, Actions>> cases = {
      {{}, {}},
      {{item(F::Png)}, {kCompress, kShare, kCrop, kBackground, kClean, kZip}},
      {{item(F::Png), item(F::Jpg)}, {kCompress, kShare, kBackground, kClean, kZip}},
      {{item(F::Png), item(F::Png)}, {kCompress, kShare, kBackground, kClean, kZip}},
      {{item(F::Pdf), item(F::Png)}, {kCompress, kShare, kClean, kZip}},
      {{item(F::Pdf)}, {kCompress, kShare, kSplit, kClean, kCrop, kSpeak, kZip}},
      {{item(F::Mp4), item(F::Mp3)}, {kCompress, kShare, kClean, kTranscribe, kZip}},
      {{item(F::Mp4)}, {kCompress, kShare, kClean, kTranscribe, kCrop, kZip}},
      {{item(F::Mp4), item(F::Mov)}, {kCompress, kShare, kClean, kTranscribe, kZip}},
      {{item(F::Txt), item(F::Pdf)}, {kSpeak, kZip}},
      {{item(F::Txt), item(F::Png)}, {kZip}},
      {{item(F::Png), kFolderByte}, {kZip}},
      {{kFolderByte}, {kZip}},
      {{item(F::Png), kUnknownFormatByte}, {kZip}},
      {{kUnknownFormatByte, item(F::Png)}, {kZip}},
      {{item(F::Png), 29}, {kZip}},  // a byte that names no format counts as unknown
  };
  for (const auto& [items, actions] : cases) {
    EXPECT_EQ(actions_for_files(items), actions) << ::testing::PrintToString(items);
  }
}

TEST(IntersectActions, KeepsTheFirstListsOrder) {
  const std::vector<Format> none;
  EXPECT_TRUE(intersect_actions(none).empty());
  const std::vector<Format> video_image = {F::Mp4, F::Png};
  EXPECT_EQ(intersect_actions(video_image), (Actions{kCompress, kShare, kClean, kCrop, kZip}));
  const std::vector<Format> image_video = {F::Png, F::Mp4};
  EXPECT_EQ(intersect_actions(image_video), (Actions{kCompress, kShare, kCrop, kClean, kZip}));
}

TEST(ActionsContain, ComparesPayloads) {
  const Actions list = {act::Speak{}, act::Crop{}, act::CompressForSharing{}};
  EXPECT_TRUE(actions_contain(act::Speak{}, list));
  EXPECT_FALSE(actions_contain(act::Speak{"en"}, list));
  EXPECT_TRUE(actions_contain(act::Crop{}, list));
  EXPECT_FALSE(actions_contain(act::Crop{CropRect{0, 0, 1, 1}}, list));
  EXPECT_FALSE(actions_contain(act::CompressForSharing{10}, list));
  EXPECT_FALSE(actions_contain(act::Transcribe{}, list));
  EXPECT_FALSE(actions_contain(act::Zip{}, Actions{}));
}

TEST(KeepCropIfSingle, DropsOnlyUnchosenCropsForSeveralItems) {
  const Action chosen = act::Crop{CropRect{1, 2, 3, 4}};
  const Actions list = {kCompress, kCrop, chosen, kCrop, kZip};
  EXPECT_EQ(keep_crop_if_single(list, 1), list);
  EXPECT_EQ(keep_crop_if_single(list, 2), (Actions{kCompress, chosen, kZip}));
  EXPECT_EQ(keep_crop_if_single(list, 0), (Actions{kCompress, chosen, kZip}));
}

struct TextCase {
  Action action;
  std::string title;
  std::string progress;
  std::optional<std::string> suffix;
};

TEST(ActionTexts, TitleProgressLabelAndSuffixPerVariant) {
  const std::vector<TextCase> cases = {
      {act::Convert{F::Jpg}, "JPG", "Converting to JPG", std::nullopt},
      {act::Convert{F::Heic}, "HEIC", "Converting to HEIC", std::nullopt},
      {kCompress, "Compress", "Compressing", " Compressed"},
      {kClean, "Remove Metadata", "Removing metadata", " Clean"},
      {kShare, "Compress for Sharing", "Compressing for sharing", " Share"},
      {act::CompressForSharing{1}, "Compress for Sharing", "Compressing for sharing", " Share"},
      {kSplit, "Split PDF", "Splitting PDF", std::nullopt},
      {act::SplitPdf{{PageSpec{1, 2}}}, "Split PDF", "Splitting PDF", std::nullopt},
      {kZip, "Zip", "Zipping", std::nullopt},
      {kSpeak, "Speak", "Reading aloud", " Voice"},
      {act::Speak{"vi"}, "Speak", "Reading aloud in Vietnamese", " Voice (VI)"},
      {act::Speak{"xx"}, "Speak", "Reading aloud in XX", " Voice (XX)"},
      {act::Speak{""}, "Speak", "Reading aloud in ", " Voice ()"},
      {kTranscribe, "Transcribe", "Transcribing", " Transcript"},
      {act::Transcribe{"fr"}, "Transcribe", "Transcribing in French", " Transcript (FR)"},
      {act::Transcribe{"en"}, "Transcribe", "Transcribing in English", " Transcript (EN)"},
      {act::Transcribe{"pt"}, "Transcribe", "Transcribing in Portuguese", " Transcript (PT)"},
      {kCrop, "Crop", "Cropping", " Cropped"},
      {act::Crop{CropRect{1, 1, 5, 5}}, "Crop", "Cropping", " Cropped"},
      {kBackground, "Add Background", "Adding background", " With Background"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(action_title(c.action), c.title) << c.title;
    EXPECT_EQ(action_progress_label(c.action), c.progress) << c.title;
    EXPECT_EQ(action_output_suffix(c.action), c.suffix) << c.title;
  }
}

TEST(ActionWithLanguage, SetsOrClearsTheSpeechLanguageOnly) {
  EXPECT_EQ(action_with_language(kCompress, "de"), kCompress);
  const Action split = act::SplitPdf{{PageSpec{2, std::nullopt}}};
  EXPECT_EQ(action_with_language(split, "de"), split);
  const Action german = action_with_language(kSpeak, "de");
  EXPECT_EQ(german, Action{act::Speak{"de"}});
  EXPECT_EQ(action_with_language(german, std::nullopt), kSpeak);
  EXPECT_EQ(action_with_language(act::Transcribe{"en"}, "ja"), Action{act::Transcribe{"ja"}});
  EXPECT_EQ(action_with_language(act::Transcribe{"en"}, std::nullopt), kTranscribe);
}

TEST(LanguageName, KnownCodesExactlyElseUpperCase) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"vi", "Vietnamese"},
      {"uk", "Ukrainian"},
      {"ar", "Arabic"},
      {"ms", "Malay"},
      {"UK", "UK"},
      {"Uk", "UK"},
      {"eng", "ENG"},
      {"pt-BR", "PT-BR"},
      {"", ""},
      {"en ", "EN "},
      {"stra\xC3\x9F"
       "e",
       "STRASSE"},  // full Unicode upper case, not the process locale's
      {"i\xC4\xB1", "II"},
      {"a\xFF", "A\xEF\xBF\xBD"},
  };
  for (const auto& [code, name] : cases) {
    EXPECT_EQ(language_name(code), name) << code;
  }
}

}  // namespace
}  // namespace kov::core
