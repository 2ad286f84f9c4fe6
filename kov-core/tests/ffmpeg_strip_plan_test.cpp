#include "kov/core/ffmpeg_strip_plan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "arg_words.hpp"

namespace kov::core {
namespace {

using test::words;

std::uint32_t marks(std::initializer_list<std::string_view> names) {
  std::uint32_t bits = 0;
  for (const std::string_view name : names) bits |= *disposition_bit(name);
  return bits;
}

MediaStream stream(std::uint32_t index, StreamType type, std::string codec, std::uint32_t dispositions = 0,
                   std::string language = "") {
  return {index, type, std::move(codec), dispositions, std::move(language)};
}

std::string frame(std::string_view inputs, std::string_view extra, std::string_view muxer) {
  return "-hide_banner -nostdin -y -i in " + std::string(inputs) + std::string(extra) + " -f " + std::string(muxer) +
         " -progress pipe:1 -nostats out";
}

TEST(FfmpegStripPlan, DispositionNamesAreFfmpegs) {
  EXPECT_EQ(disposition_bit("default"), 1u);
  EXPECT_EQ(disposition_bit("forced"), 1u << 6);
  EXPECT_EQ(disposition_bit("still_image"), 1u << 16);
  EXPECT_EQ(disposition_bit("non_diegetic"), std::nullopt);  // newer than 5.1
  EXPECT_EQ(disposition_bit(""), std::nullopt);
  EXPECT_TRUE(stream(0, StreamType::Video, "mjpeg", marks({"attached_pic"})).cover());
  EXPECT_FALSE(stream(0, StreamType::Audio, "mp3", marks({"attached_pic"})).cover());
  EXPECT_FALSE(stream(0, StreamType::Video, "h264", marks({"default"})).cover());
}

TEST(FfmpegStripPlan, LanguageCodesAreLanguagesAndNothingElse) {
  for (const char* code : {"en", "eng", "fra", "pt-BR", "zh-Hant-TW", "sr-Latn", "en-US-x-twain"}) {
    EXPECT_TRUE(is_language_code(code)) << code;
  }
  for (const char* tag : {"", "und", "e", "engl", "ENG", "en_US", "en-", "en--US", "-en", "en-toolongsub", "fr ",
                          "48.8566 N, 2.3522 E", "eng\nGPS", "en-aaaaaaaa-bbbbbbbb-cccccccc-dddddd"}) {
    EXPECT_FALSE(is_language_code(tag)) << tag;
  }
}

// Which streams each format's muxer is handed: a video file's film, sound and the subtitles its
// muxer has a tag for; an audio file's sound, and its covers where the format keeps pictures.
TEST(FfmpegStripPlan, StreamsTheFormatsMuxerCanHold) {
  const MediaStream film = stream(0, StreamType::Video, "h264");
  const MediaStream cover = stream(1, StreamType::Video, "mjpeg", marks({"attached_pic"}));
  const MediaStream sound = stream(2, StreamType::Audio, "aac");
  const MediaStream data = stream(3, StreamType::Data, "bin_data");
  struct Case {
    Format format;
    MediaStream stream;
    bool kept;
  };
  const Case cases[] = {
      {Format::Mp4, film, true},
      {Format::Mp4, cover, false},
      {Format::Mp4, sound, true},
      {Format::Mp4, data, false},
      {Format::Mp4, stream(4, StreamType::Subtitle, "mov_text"), true},
      {Format::Mp4, stream(4, StreamType::Subtitle, "eia_608"), false},
      {Format::M4v, stream(4, StreamType::Subtitle, "eia_608"), false},
      {Format::M4v, stream(4, StreamType::Subtitle, "ttml"), false},
      {Format::Mov, stream(4, StreamType::Subtitle, "eia_608"), true},
      {Format::Mkv, stream(4, StreamType::Subtitle, "subrip"), true},
      {Format::Mkv, stream(4, StreamType::Subtitle, "hdmv_pgs_subtitle"), true},
      {Format::Mkv, stream(4, StreamType::Subtitle, "mov_text"), false},
      {Format::Webm, stream(4, StreamType::Subtitle, "webvtt"), true},
      {Format::Webm, stream(4, StreamType::Subtitle, "subrip"), false},
      {Format::Avi, stream(4, StreamType::Subtitle, "subrip"), false},
      {Format::Mp3, cover, true},
      {Format::M4a, cover, true},
      {Format::Flac, cover, true},
      {Format::Ogg, cover, false},
      {Format::Wav, cover, false},
      {Format::Mp3, film, false},
      {Format::Mp3, sound, true},
      {Format::M4a, stream(4, StreamType::Subtitle, "mov_text"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(strip_keeps(c.format, c.stream), c.kept) << format_identifier(c.format) << " " << c.stream.codec;
  }
}

// Each kept stream is mapped by its number and gets its language and exactly its source's marks
// back (none written as 0, so no muxer rule marks an unmarked track); what the muxer cannot hold is
// not mapped at all.
TEST(FfmpegStripPlan, EveryKeptStreamKeepsItsLanguageAndMarks) {
  const std::vector<MediaStream> film = {
      stream(0, StreamType::Video, "h264", marks({"default"}), "und"),
      stream(1, StreamType::Audio, "aac", 0, "eng"),
      stream(2, StreamType::Audio, "aac", marks({"default", "dub"}), "fra"),
      stream(3, StreamType::Subtitle, "mov_text", 0, "eng"),
      stream(4, StreamType::Subtitle, "eia_608", 0, "eng"),
      stream(5, StreamType::Subtitle, "mov_text", marks({"forced", "hearing_impaired"}), "Paris, 48.85 N"),
      stream(6, StreamType::Data, "bin_data"),
  };
  EXPECT_EQ(ffmpeg_strip_streams_args("in", "out", Format::Mp4, film, {}),
            words(frame("",
                        "-map 0:0 -map 0:1 -map 0:2 -map 0:3 -map 0:5 -map_chapters -1 -map_metadata -1 -c copy "
                        "-disposition:0 default -disposition:1 0 -metadata:s:1 language=eng "
                        "-disposition:2 default+dub -metadata:s:2 language=fra -disposition:3 0 "
                        "-metadata:s:3 language=eng -disposition:4 forced+hearing_impaired",
                        "mp4")));
  // The same in a MOV keeps the captions too.
  const auto mov = ffmpeg_strip_streams_args("in", "out", Format::Mov, film, {});
  ASSERT_TRUE(mov.has_value());
  const ArgList captions = words("-map 0:4");
  EXPECT_NE(std::search(mov->begin(), mov->end(), captions.begin(), captions.end()), mov->end());
  // Nothing the muxer could hold: no plan of streams.
  const std::vector<MediaStream> data = {stream(0, StreamType::Data, "bin_data")};
  EXPECT_EQ(ffmpeg_strip_streams_args("in", "out", Format::Mov, data, {}), std::nullopt);
  EXPECT_EQ(ffmpeg_strip_streams_args("in", "out", Format::Mp4, {}, {}), std::nullopt);
}

// A kept JPEG cover comes from its clean copy, an input of its own after the source; any other
// cover is drawn again as a PNG. Both keep their marks.
TEST(FfmpegStripPlan, KeptCoversCarryNoMetadataOfTheirOwn) {
  const std::uint32_t front = marks({"attached_pic"});
  const std::vector<MediaStream> song = {
      stream(0, StreamType::Video, "mjpeg", front),
      stream(1, StreamType::Audio, "mp3"),
      stream(2, StreamType::Video, "png", front),
      stream(3, StreamType::Video, "mjpeg", front | marks({"comment"})),
  };
  EXPECT_EQ(jpeg_covers_kept(Format::Flac, song), (std::vector<std::uint32_t>{0, 3}));
  EXPECT_TRUE(jpeg_covers_kept(Format::Ogg, song).empty());
  const CleanCover clean[] = {{3, "c3.jpg"}, {0, "c0.jpg"}};
  EXPECT_EQ(ffmpeg_strip_streams_args("in", "out", Format::Flac, song, clean),
            words(frame("-i c0.jpg -i c3.jpg ",
                        "-map 1:0 -map 0:1 -map 0:2 -map 2:0 -map_chapters -1 -map_metadata -1 -c copy "
                        "-disposition:0 attached_pic -disposition:1 0 -c:2 png -disposition:2 attached_pic "
                        "-disposition:3 comment+attached_pic",
                        "flac")));
  // Without a clean copy a JPEG cover is drawn again too.
  EXPECT_EQ(ffmpeg_strip_streams_args("in", "out", Format::Mp3, std::span(song).first(2), {}),
            words(frame("",
                        "-map 0:0 -map 0:1 -map_chapters -1 -map_metadata -1 -c copy -c:0 png "
                        "-disposition:0 attached_pic -disposition:1 0",
                        "mp3")));
}

}  // namespace
}  // namespace kov::core
