/*
 * Exact-argument tests for the ffmpeg command plans. Each case writes the expected command as one
 * string, turns it into an ArgList with words, and compares it whole against what a plan function
 * returns. frame adds the shell that every plan shares: the input options and -i first, then -f,
 * -progress pipe:1, -nostats and the output last. with_covers_only adds the cover option that MP3,
 * M4A and FLAC targets carry. Encoder choices come from default_encoders or with_h264, so the same
 * tables also check how video_encoder_args turns one quality number into each H.264 encoder's own
 * options.
 */
#include "kov/core/ffmpeg_plan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "arg_words.hpp"

namespace kov::core {
namespace {

using test::words;

// The plan's own options go between the input path and -f; an empty extra is skipped together with
// its blank, which the Avi row and the strip-metadata rows rely on.
std::string frame(std::string_view input, std::string_view extra, std::string_view muxer, std::string_view output) {
  std::string s = "-hide_banner -nostdin -y -i " + std::string(input) + " ";
  if (!extra.empty()) s += std::string(extra) + " ";
  return s + "-f " + std::string(muxer) + " -progress pipe:1 -nostats " + std::string(output);
}

// A plan that copies the source's cover into a format holding one sets every other video stream
// aside in front of its input.
ArgList with_covers_only(Format target, std::string_view plan) {
  ArgList args = words(plan);
  // Only these three targets keep a cover, so every other target's expected command has no discard
  // option.
  if (target == Format::Mp3 || target == Format::M4a || target == Format::Flac) {
    // Index 3 follows -hide_banner -nostdin -y and comes before -i, so the option applies to the
    // input; the plan must place it exactly there for the comparison to pass.
    args.insert(args.begin() + 3, {"-discard:V", "all"});
  }
  return args;
}

Encoders with_h264(std::string name) {
  Encoders e = default_encoders();
  e.h264 = std::move(name);
  return e;
}

// The braces fill Encoders in field order: the AV1 encoder first (the Avif rows swap it), the
// audio encoder that Ogg uses second, and the h264 field that with_h264 replaces third.
TEST(FfmpegPlan, DefaultEncoders) { EXPECT_EQ(default_encoders(), (Encoders{"libaom-av1", "libvorbis", "libx264"})); }

TEST(FfmpegPlan, CommonArgs) {
  // Paths with blanks stay one argument each, because the plan is a list and not a shell string.
  EXPECT_EQ(ffmpeg_common_args("a b.mkv", {}, "c d.mp4", "mp4"),
            (ArgList{"-hide_banner", "-nostdin", "-y", "-i", "a b.mkv", "-f", "mp4", "-progress", "pipe:1", "-nostats",
                     "c d.mp4"}));
  // Extra options sit between the input and -f, the same place that frame puts them.
  EXPECT_EQ(ffmpeg_common_args("in", {"-x", "1"}, "out", "m"), words(frame("in", "-x 1", "m", "out")));
}

TEST(FfmpegPlan, VideoEncoderArgs) {
  struct Case {
    std::string_view encoder;
    std::uint32_t q;
    std::string_view want;
  };
  const Case cases[] = {
      {"libx264", 20, "-c:v libx264 -crf 20 -preset medium"},
      {"libx264", 28, "-c:v libx264 -crf 28 -preset medium"},
      {"h264_nvenc", 20, "-c:v h264_nvenc -rc vbr -cq 25 -b:v 0 -preset p5 -tune hq -rc-lookahead 32 -spatial-aq 1"},
      {"h264_nvenc", 0, "-c:v h264_nvenc -rc vbr -cq 25 -b:v 0 -preset p5 -tune hq -rc-lookahead 32 -spatial-aq 1"},
      {"h264_nvenc", 21, "-c:v h264_nvenc -rc vbr -cq 26.4 -b:v 0 -preset p5 -tune hq -rc-lookahead 32 -spatial-aq 1"},
      {"h264_nvenc", 28, "-c:v h264_nvenc -rc vbr -cq 36.5 -b:v 0 -preset p5 -tune hq -rc-lookahead 32 -spatial-aq 1"},
      {"h264_qsv", 20, "-c:v h264_qsv -global_quality 20"},
      {"h264_amf", 28, "-c:v h264_amf -rc cqp -qp_i 28 -qp_p 28"},
      {"h264_mf", 20, "-c:v h264_mf -hw_encoding 1 -rate_control quality -quality 61"},
      {"h264_mf", 28, "-c:v h264_mf -hw_encoding 1 -rate_control quality -quality 46"},
      {"h264_vaapi", 20, "-c:v h264_vaapi -q:v 61"},
      {"LIBX264", 20, "-c:v LIBX264 -q:v 61"},  // names compare exactly
      {"x", 0, "-c:v x -q:v 100"},
      {"x", 51, "-c:v x -q:v 0"},
      {"x", 52, "-c:v x -q:v 0"},  // past the scale: no wrap-around
      {"x", 4294967295u, "-c:v x -q:v 0"},
  };
  // Streaming the encoder and q identifies the failing row, since a row carries no label of its
  // own.
  for (const auto& c : cases) {
    EXPECT_EQ(video_encoder_args(c.encoder, c.q), words(c.want)) << c.encoder << " q " << c.q;
  }
}

// The value after "-cq": 32-bit float steps, half away from zero, fewest significant digits that
// read back as the same float, never an exponent (the last case is the float 6174015488).
TEST(FfmpegPlan, NvencCqValues) {
  struct Case {
    std::uint32_t q;
    std::string_view want;
  };
  const Case cases[] = {{22, "27.9"}, {24, "30.8"},     {36, "48"},
                        {51, "69.6"}, {1000, "1433.8"}, {4294967295u, "6174015500"}};
  for (const auto& c : cases) {
    const ArgList args = video_encoder_args("h264_nvenc", c.q);
    // The nvenc plan is 16 words: -c:v and the name, then seven option pairs. Counting -c:v as 0,
    // the value after -cq sits at index 5, so the size check guards the index.
    ASSERT_EQ(args.size(), 16u);
    EXPECT_EQ(args[5], c.want) << "q " << c.q;
  }
}

// Each row holds only the target's own options and muxer; frame and with_covers_only add the
// shared shell and the cover option. Avif takes one frame, and only the row using libaom-av1 also
// gets -still-picture 1. Ogg picks its audio options from the audio encoder in Encoders. M4v and
// M4a both write with the ipod muxer, and Avi has no options of its own.
TEST(FfmpegPlan, ConvertArgsByTarget) {
  struct Case {
    Format target;
    Encoders enc;
    std::string_view extra;
    std::string_view muxer;
  };
  const Encoders d = default_encoders();
  const std::string_view h264_20 =
      "-c:v libx264 -crf 20 -preset medium -pix_fmt yuv420p -c:a aac -b:a 192k -movflags +faststart";
  const Case cases[] = {
      {Format::Avif, d, "-frames:v 1 -c:v libaom-av1 -still-picture 1 -crf 30 -pix_fmt yuv420p", "avif"},
      {Format::Avif, Encoders{"libsvtav1", "libvorbis", "libx264"},
       "-frames:v 1 -c:v libsvtav1 -crf 30 -pix_fmt yuv420p", "avif"},
      {Format::Gif, d,
       "-an -filter_complex "
       "[0:V:0]fps=12:eof_action=pass,scale='min(480,iw)':-2:flags=lanczos,split[a][b];[a]palettegen[p];[b][p]"
       "paletteuse "
       "-loop 0",
       "gif"},
      {Format::Mp4, d, h264_20, "mp4"},
      {Format::Mov, d, h264_20, "mov"},
      {Format::M4v, d, h264_20, "ipod"},
      {Format::Mkv, d, "-c:v libx264 -crf 20 -preset medium -c:a aac -b:a 192k", "matroska"},
      {Format::Webm, d, "-c:v libvpx-vp9 -crf 32 -b:v 0 -c:a libopus -b:a 128k", "webm"},
      {Format::Avi, d, "", "avi"},
      {Format::Mp3, d, "-c:v copy -c:a libmp3lame -b:a 192k", "mp3"},
      {Format::M4a, d, "-c:v copy -c:a aac -b:a 192k", "ipod"},
      {Format::Wav, d, "-vn -c:a pcm_s16le", "wav"},
      {Format::Flac, d, "-c:v copy -c:a flac", "flac"},
      {Format::Ogg, d, "-vn -c:a libvorbis -q:a 5", "ogg"},
      {Format::Ogg, Encoders{"libaom-av1", "libopus", "libx264"}, "-vn -c:a libopus -b:a 128k", "ogg"},
      {Format::Aiff, d, "-vn -c:a pcm_s16be", "aiff"},
  };
  for (const auto& c : cases) {
    // format_identifier labels a failure with the target, because Case holds no name.
    EXPECT_EQ(ffmpeg_convert_args("in", "out", c.target, c.enc),
              with_covers_only(c.target, frame("in", c.extra, c.muxer, "out")))
        << format_identifier(c.target);
  }
}

TEST(FfmpegPlan, ConvertMovToMp4InFull) {
  // MOV to MP4 at the default quality 20, spelled out without frame so that the whole command can
  // be read at once.
  const ArgList args = ffmpeg_convert_args("in.mov", "out.mp4", Format::Mp4, default_encoders());
  EXPECT_EQ(args, words("-hide_banner -nostdin -y -i in.mov -c:v libx264 -crf 20 -preset medium "
                        "-pix_fmt yuv420p -c:a aac -b:a 192k -movflags +faststart -f mp4 "
                        "-progress pipe:1 -nostats out.mp4"));
  // Five words up to the input, fourteen option words and six output words make 25; a word split
  // or joined by mistake changes this count even when the words look the same.
  EXPECT_EQ(args.size(), 25u);
}

TEST(FfmpegPlan, ConvertUsesTheChosenH264Encoder) {
  // std::search looks for run as a contiguous block, so the option and its value must be adjacent
  // and in order.
  const auto contains = [](const ArgList& args, const ArgList& run) {
    return std::search(args.begin(), args.end(), run.begin(), run.end()) != args.end();
  };
  // Convert plans use q 20, which h264_nvenc turns into -cq 25, as in VideoEncoderArgs.
  EXPECT_TRUE(contains(ffmpeg_convert_args("i", "o", Format::Mp4, with_h264("h264_nvenc")), {"-cq", "25"}));
  EXPECT_TRUE(contains(ffmpeg_convert_args("i", "o", Format::Mkv, with_h264("h264_qsv")),
                       {"-c:v", "h264_qsv", "-global_quality", "20"}));
  // An unknown encoder name takes the generic -q:v scale, which gives 61 for q 20.
  EXPECT_TRUE(contains(ffmpeg_convert_args("i", "o", Format::Mov, with_h264("E")), {"-c:v", "E", "-q:v", "61"}));
}

TEST(FfmpegPlan, ConvertCroppedPutsTheFilterAfterTheInput) {
  // The crop filter takes width:height:x:y, so x 10, y 20 and a 640 by 360 rect become
  // crop=640:360:10:20, placed first among the output options.
  const CropRect rect{.x = 10, .y = 20, .width = 640, .height = 360};
  const ArgList args = ffmpeg_convert_cropped_args("in.mkv", "out.mkv", rect, Format::Mkv, default_encoders());
  EXPECT_EQ(args, words(frame("in.mkv", "-vf crop=640:360:10:20 -c:v libx264 -crf 20 -preset medium -c:a aac -b:a 192k",
                              "matroska", "out.mkv")));
  EXPECT_EQ(args[5], "-vf");  // positions 6 and 7 counting from 1
  EXPECT_EQ(args[6], "crop=640:360:10:20");
  // A width at the uint32 maximum is printed in full, and Avi, having no options of its own, gets
  // only the filter.
  EXPECT_EQ(ffmpeg_convert_cropped_args("i", "o", {0, 0, 4294967295u, 2}, Format::Avi, default_encoders()),
            words(frame("i", "-vf crop=4294967295:2:0:0", "avi", "o")));
}

// The cover pictures are set aside by input options, so they go in front of the input, whatever
// the plan's own output options are.
TEST(FfmpegPlan, CoverPicturesAreDiscardedBeforeTheInput) {
  const ArgList webm = ffmpeg_convert_args("in.mp4", "out.webm", Format::Webm, default_encoders());
  ArgList expected =
      words(frame("in.mp4", "-c:v libvpx-vp9 -crf 32 -b:v 0 -c:a libopus -b:a 128k", "webm", "out.webm"));
  // The webm plan gets four words at index 3, after -hide_banner -nostdin -y and before -i, in
  // exactly this order.
  expected.insert(expected.begin() + 3, {"-discard:v", "all", "-discard:V", "none"});
  EXPECT_EQ(without_cover_pictures(webm), expected);
  // A list shorter than three words gets the same four words appended at its end.
  EXPECT_EQ(without_cover_pictures({"-y"}), (ArgList{"-y", "-discard:v", "all", "-discard:V", "none"}));
}

// Every stream of the kinds a muxer of the same format holds is mapped: a video file's video
// (covers aside), sound and subtitles; an audio file's sound, and its pictures where the format
// keeps them.
TEST(FfmpegPlan, StripMetadataMapsEveryStreamIntoTheFormatsMuxer) {
  // Upper-case V selects video streams that are not attached pictures, while lower-case v includes
  // pictures; the trailing ? lets a missing stream kind pass instead of failing the run.
  constexpr std::string_view video = "-map 0:V? -map 0:a? -map 0:s?";
  constexpr std::string_view pictures_and_sound = "-map 0:v? -map 0:a?";
  constexpr std::string_view sound = "-map 0:a?";
  struct Case {
    Format f;
    std::string_view maps;
    std::string_view muxer;
  };
  // The sound-only formats map 0:a? alone; Aac writes with the adts muxer, and Opus and Ogg both
  // use ogg.
  const Case cases[] = {{Format::Mp4, video, "mp4"},
                        {Format::M4v, video, "ipod"},
                        {Format::Mov, video, "mov"},
                        {Format::Mkv, video, "matroska"},
                        {Format::Webm, video, "webm"},
                        {Format::Avi, video, "avi"},
                        {Format::M4a, pictures_and_sound, "ipod"},
                        {Format::Mp3, pictures_and_sound, "mp3"},
                        {Format::Flac, pictures_and_sound, "flac"},
                        {Format::Aac, sound, "adts"},
                        {Format::Opus, sound, "ogg"},
                        {Format::Ogg, sound, "ogg"},
                        {Format::Wav, sound, "wav"},
                        {Format::Aiff, sound, "aiff"}};
  for (const auto& c : cases) {
    // -map_chapters -1 and -map_metadata -1 drop chapters and global metadata, and -c copy keeps
    // each mapped stream's data unchanged.
    EXPECT_EQ(ffmpeg_strip_metadata_args("in", "out", c.f),
              words(frame("in", std::string(c.maps) + " -map_chapters -1 -map_metadata -1 -c copy", c.muxer, "out")))
        << format_identifier(c.f);
  }
}

// Every video target is written as MP4 at q 28, with its width capped at 1920: min keeps smaller
// sources, and -2 gives an even height in proportion. The chosen H.264 encoder still applies, as
// the h264_mf row on a Webm target shows.
TEST(FfmpegPlan, CompressArgs) {
  const std::string_view video_x264 =
      "-vf scale='min(1920,iw)':-2 -c:v libx264 -crf 28 -preset medium -pix_fmt yuv420p -c:a aac "
      "-b:a 128k -movflags +faststart";
  for (Format f : {Format::Mp4, Format::Mov, Format::M4v, Format::Mkv, Format::Webm, Format::Avi}) {
    EXPECT_EQ(ffmpeg_compress_args("in", "out", f, default_encoders()), words(frame("in", video_x264, "mp4", "out")))
        << format_identifier(f);
  }
  EXPECT_EQ(ffmpeg_compress_args("in", "out", Format::Webm, with_h264("h264_mf")),
            words(frame("in",
                        "-vf scale='min(1920,iw)':-2 -c:v h264_mf -hw_encoding 1 -rate_control quality "
                        "-quality 46 -pix_fmt yuv420p -c:a aac -b:a 128k -movflags +faststart",
                        "mp4", "out")));
  // Compressed sound keeps its cover: MP3 and M4A both hold one.
  EXPECT_EQ(ffmpeg_compress_args("in", "out", Format::Mp3, default_encoders()),
            with_covers_only(Format::Mp3, frame("in", "-c:v copy -c:a libmp3lame -b:a 128k", "mp3", "out")));
  // Every other sound target, lossless FLAC, WAV and AIFF included, becomes AAC at 128k in the
  // ipod muxer and carries the cover option of an M4A target.
  for (Format f : {Format::M4a, Format::Aac, Format::Wav, Format::Flac, Format::Ogg, Format::Opus, Format::Aiff}) {
    EXPECT_EQ(ffmpeg_compress_args("in", "out", f, default_encoders()),
              with_covers_only(Format::M4a, frame("in", "-c:v copy -c:a aac -b:a 128k", "ipod", "out")))
        << format_identifier(f);
  }
}

TEST(FfmpegPlan, GifCrop) {
  EXPECT_EQ(ffmpeg_gif_crop_args("in.gif", "out.gif", {.x = 3, .y = 4, .width = 100, .height = 50}),
            words(frame("in.gif",
                        "-filter_complex crop=100:50:3:4,split[a][b];[a]palettegen=stats_mode=diff[p];"
                        "[b][p]paletteuse=dither=bayer:bayer_scale=4:diff_mode=rectangle -loop 0",
                        "gif", "out.gif")));
}

}  // namespace
}  // namespace kov::core
