/*
 * Tests for the Format lookups: reading a format from an extension or a path, printing it as an
 * identifier or label, taking a file's stem as text, listing conversion targets for one file or a
 * selection, and mapping formats to item bytes. Extension lookup folds only ASCII case and accepts
 * aliases such as jpeg, tif, htm, aif and heif. Path lookup reads the text after the last dot of
 * the last component, with either slash as a separator. Formats are walked by casting every value
 * below kFormatCount, so the enumeration is taken to run densely from zero.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kov/core/format.hpp"

namespace kov::core {
namespace {

using namespace std::string_literals;
using F = Format;
using Formats = std::vector<Format>;

// text is a std::string so that a row can hold an embedded NUL, as the "png\0"s row does.
struct LookupCase {
  std::string text;
  std::optional<Format> expected;
};

TEST(FormatFromExtension, FoldsAsciiCaseAndAliasesAndNothingElse) {
  const std::vector<LookupCase> cases = {
      {"jpg", F::Jpg},
      {"JPEG", F::Jpg},
      {"Tif", F::Tiff},
      {"HTM", F::Html},
      {"AIF", F::Aiff},
      {"Heif", F::Heic},
      {"m4A", F::M4a},
      {"OPUS", F::Opus},
      {"aiff", F::Aiff},
      {"odt", F::Odt},
      {"jpe", std::nullopt},
      {"tiff ", std::nullopt},
      {" png", std::nullopt},
      {".png", std::nullopt},
      {"", std::nullopt},
      {"png\0"s, std::nullopt},
      {"jpegg", std::nullopt},
      {"\xEF\xBD\x90ng", std::nullopt},  // full-width p: only ASCII letters fold
      {"P\xC3\x91G", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_from_extension(c.text), c.expected) << '"' << c.text << '"';
  }
}

// Both the lower-case identifier and the upper-case label must read back as the same format, so
// each new format needs an extension entry under its identifier.
TEST(FormatFromExtension, EveryIdentifierNamesItsOwnFormat) {
  // The uint8_t counter reaches every value below kFormatCount only while that count fits in a
  // byte.
  for (std::uint8_t i = 0; i < kFormatCount; ++i) {
    const auto f = static_cast<Format>(i);
    EXPECT_EQ(format_from_extension(format_identifier(f)), f);
    EXPECT_EQ(format_from_extension(format_label(f)), f);
  }
}

// A name that is only a dot and an extension, such as .gif, yields nothing, while ..pdf has text
// before its last dot and counts. A trailing separator, a trailing blank or an unknown last
// extension such as gz gives none.
TEST(FormatFromPath, LooksAtTheLastComponentWithEitherSeparator) {
  const std::vector<LookupCase> cases = {
      {"a/b\\c.Mp3", F::Mp3},
      {"C:\\Photos\\IMG_001.JPEG", F::Jpg},
      {"/home/u/IMG_001.JPEG", F::Jpg},
      {"notes.backup.TXT", F::Txt},
      {"..pdf", F::Pdf},
      {"x.gif", F::Gif},
      {"folder.old\\readme", std::nullopt},
      {"folder.old/readme", std::nullopt},
      {".gif", std::nullopt},
      {"dir/.gif", std::nullopt},
      {"dir\\.gif", std::nullopt},
      {"photo.", std::nullopt},
      {"archive.tar.gz", std::nullopt},
      {"README", std::nullopt},
      {"", std::nullopt},
      {"a/b.png/", std::nullopt},
      {"a\\b.png\\", std::nullopt},
      {"photo.png ", std::nullopt},
      {"\xFF\xFE.webm", F::Webm},  // the name's other bytes do not matter
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_from_path(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(FormatLabel, IsTheUpperCaseIdentifier) {
  EXPECT_EQ(format_label(F::Heic), "HEIC");
  EXPECT_EQ(format_label(F::M4a), "M4A");
  EXPECT_EQ(format_label(F::Jpg), "JPG");
  EXPECT_EQ(format_label(F::Aiff), "AIFF");
}

// The last named component is used, with trailing slashes dropped first. A name starting with a
// dot and holding no other dot is all stem, and . and .. have empty stems. Bytes that are not
// valid UTF-8 are replaced, one replacement for each cut-off sequence.
TEST(FileStemString, FollowsLinuxPathRules) {
  const std::vector<std::pair<std::filesystem::path, std::string>> cases = {
      {"/x/report.final.pdf", "report.final"},
      {"/x/.env", ".env"},
      {"/x/.profile", ".profile"},
      {"/x/photo.", "photo"},
      {"/x/archive.tar.gz", "archive.tar"},
      {"/x/..pdf", "."},
      {"/x/README", "README"},
      {"report.pdf", "report"},
      {"/x/folder/", "folder"},
      {"/x/folder.d//", "folder"},
      {"/x/a\\b.txt", "a\\b"},  // a backslash is an ordinary name byte here
      {"/", ""},
      {"//", ""},
      {"", ""},
      {"/x/..", ""},
      {"..", ""},
      {".", ""},
      {"/x/na\xFFme.png", "na\xEF\xBF\xBDme"},
      {"/x/caf\xC3\xA9.png", "caf\xC3\xA9"},
      {"/x/\xE2\x82.png", "\xEF\xBF\xBD"},  // a cut-off sequence is one replacement
  };
  for (const auto& [path, stem] : cases) {
    EXPECT_EQ(file_stem_string(path), stem) << path;
  }
}

// A source's list never holds the source itself. Gif is the only image here that also offers Mp4,
// and the order of each list is part of what is checked.
TEST(TargetsForFormat, MatchesTheTablePerSource) {
  const std::vector<std::pair<Format, Formats>> cases = {
      {F::Jpg, {F::Png, F::Webp, F::Heic, F::Avif, F::Tiff, F::Bmp, F::Pdf}},
      {F::Png, {F::Jpg, F::Webp, F::Heic, F::Avif, F::Tiff, F::Bmp, F::Pdf}},
      {F::Heic, {F::Jpg, F::Png, F::Webp, F::Avif, F::Tiff, F::Bmp, F::Pdf}},
      {F::Webp, {F::Jpg, F::Png, F::Heic, F::Avif, F::Tiff, F::Bmp, F::Pdf}},
      {F::Gif, {F::Jpg, F::Png, F::Webp, F::Heic, F::Avif, F::Tiff, F::Bmp, F::Pdf, F::Mp4}},
      {F::Pdf, {F::Jpg, F::Png, F::Txt, F::Docx}},
      {F::Txt, {F::Pdf, F::Docx, F::Rtf, F::Html}},
      {F::Doc, {F::Pdf, F::Docx, F::Txt, F::Rtf, F::Html}},
      {F::Odt, {F::Pdf, F::Docx, F::Txt, F::Rtf, F::Html}},
      {F::Html, {F::Pdf, F::Docx, F::Txt, F::Rtf}},
      {F::Mp4, {F::Mov, F::Webm, F::Gif, F::Mp3, F::M4a}},
      {F::Mkv, {F::Mp4, F::Mov, F::Webm, F::Gif, F::Mp3, F::M4a}},
      {F::Webm, {F::Mp4, F::Mov, F::Gif, F::Mp3, F::M4a}},
      {F::Aac, {F::Mp3, F::M4a, F::Wav, F::Flac, F::Ogg, F::Aiff}},
      {F::Opus, {F::Mp3, F::M4a, F::Wav, F::Flac, F::Ogg, F::Aiff}},
      {F::Wav, {F::Mp3, F::M4a, F::Flac, F::Ogg, F::Aiff}},
      {F::Aiff, {F::Mp3, F::M4a, F::Wav, F::Flac, F::Ogg}},
  };
  for (const auto& [source, targets] : cases) {
    EXPECT_EQ(targets_for_format(source), targets) << format_identifier(source);
  }
}

// Aac and Opus can be sources but are never offered as targets, whatever the source.
TEST(TargetsForFormat, NeverHoldsTheSourceOrAacOrOpus) {
  for (std::uint8_t i = 0; i < kFormatCount; ++i) {
    const auto source = static_cast<Format>(i);
    for (const Format t : targets_for_format(source)) {
      EXPECT_NE(t, source) << format_identifier(source);
      EXPECT_NE(t, F::Aac);
      EXPECT_NE(t, F::Opus);
    }
  }
}

// Only targets that every file's list offers are kept, in the order of the first file's list.
// Since no list holds its own source, Png with Jpg loses both. Duplicate files change nothing, an
// empty selection gives none, and Gif with Mp4 shares no target in either order.
TEST(TargetsForFiles, KeepsWhatEveryFormatOffersInTheFirstOrder) {
  const std::vector<std::pair<Formats, Formats>> cases = {
      {{}, {}},
      {{F::Png, F::Jpg}, {F::Webp, F::Heic, F::Avif, F::Tiff, F::Bmp, F::Pdf}},
      {{F::Mp4, F::Mp3}, {F::M4a}},
      {{F::Png, F::Pdf}, {F::Jpg}},
      {{F::Pdf, F::Txt}, {F::Docx}},
      {{F::Mp4, F::Mov}, {F::Webm, F::Gif, F::Mp3, F::M4a}},
      {{F::Wav, F::Mp4}, {F::Mp3, F::M4a}},
      {{F::Gif, F::Png}, {F::Jpg, F::Webp, F::Heic, F::Avif, F::Tiff, F::Bmp, F::Pdf}},
      {{F::Gif, F::Mp4}, {}},
      {{F::Mp4, F::Gif}, {}},
      {{F::Gif}, {F::Jpg, F::Png, F::Webp, F::Heic, F::Avif, F::Tiff, F::Bmp, F::Pdf, F::Mp4}},
      {{F::Png, F::Png}, targets_for_format(F::Png)},
      {{F::Jpg, F::Png, F::Jpg}, {F::Webp, F::Heic, F::Avif, F::Tiff, F::Bmp, F::Pdf}},
      {{F::Txt, F::Mp3}, {}},
  };
  for (const auto& [formats, targets] : cases) {
    EXPECT_EQ(targets_for_files(formats), targets) << ::testing::PrintToString(formats);
  }
}

// 28 maps to Aiff and 29 to nothing, and the folder and unknown-item bytes map to no format; a
// missing format is written as kUnknownFormatByte.
TEST(FormatBytes, MapFormatsFoldersAndUnknownItems) {
  EXPECT_EQ(format_from_byte(28), F::Aiff);
  EXPECT_EQ(format_from_byte(29), std::nullopt);
  EXPECT_EQ(format_from_byte(kFolderByte), std::nullopt);
  EXPECT_EQ(format_from_byte(kUnknownFormatByte), std::nullopt);
  EXPECT_EQ(format_item_byte(F::Pdf), 8);
  EXPECT_EQ(format_item_byte(std::nullopt), kUnknownFormatByte);
}

}  // namespace
}  // namespace kov::core
