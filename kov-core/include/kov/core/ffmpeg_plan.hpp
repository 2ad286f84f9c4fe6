#pragma once
// Every ffmpeg command line of the program, as pure functions from paths, formats and encoder
// names to the argument list after the program's path; the bitrate planning of Compress for
// Sharing; and the two parsers of ffmpeg's own output. Numbers are written and read without
// any locale.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kov/core/action.hpp"
#include "kov/core/format.hpp"

namespace kov::core {

using ArgList = std::vector<std::string>;

// Encoder names a plan uses. The runner swaps h264 for a detected hardware encoder and switches
// names after failures; the plans only read them.
struct Encoders {
  std::string av1;        // AVIF stills
  std::string ogg_audio;  // OGG audio output
  std::string h264;       // H.264 video
  friend bool operator==(const Encoders&, const Encoders&) = default;
};

Encoders default_encoders();

// The muxer ("-f") a format is written with by conversions, crops and Remove Metadata.
std::string format_muxer(Format format);

// Whether an audio format's container holds a cover picture beside the sound (mp3, m4a, flac).
bool holds_cover_pictures(Format format);

// Quality on x264's 0..51 constant-rate-factor scale (lower is better).
inline constexpr std::uint32_t kConvertQuality = 20;
inline constexpr std::uint32_t kCompressQuality = 28;

// The video encoder and its quality settings, translated to the encoder's own scale.
ArgList video_encoder_args(std::string_view encoder, std::uint32_t quality);

// The frame shared by every plan: overwrite without asking, read nothing from stdin, write
// key=value progress to stdout, no statistics line.
ArgList ffmpeg_common_args(std::string_view input, ArgList extra, std::string_view output, std::string_view muxer);

// Conversion to a target format. A target outside the conversion targets gets no extra arguments
// and its own muxer name, which ffmpeg rejects with an error of its own when it has no such muxer.
// Sound made into a format that holds a cover picture keeps the source's cover as it is: every
// video stream that is no cover is set aside before ffmpeg picks its streams ("-discard:V all" in
// front of "-i"), so the picture it picks is a cover, never a film's frame, and that picture is
// copied ("-c:v copy"). Into any other audio format sound goes without pictures ("-vn").
ArgList ffmpeg_convert_args(std::string_view input, std::string_view output, Format target, const Encoders& encoders);

// As ffmpeg_convert_args, with the crop filter placed right after the input path.
ArgList ffmpeg_convert_cropped_args(std::string_view input, std::string_view output, const CropRect& rect,
                                    Format target, const Encoders& encoders);

// A plan's run with the input's cover pictures (video streams marked as attached pictures) set
// aside before ffmpeg chooses its streams: "-discard:v all -discard:V none" in front of "-i" (at the
// end without one). ffmpeg takes a cover for the video when a file has no other, and a file of
// sound with a cover then gives its sound alone, in the one run a film takes.
ArgList without_cover_pictures(ArgList args);

// Copies every video, sound and subtitle stream unchanged and drops chapters and all metadata, the
// streams' own tags included. A video file's cover pictures are not named, an audio file's are
// where its container holds pictures (mp3, m4a, flac). Streams of other kinds (data, timecode,
// attachments) are left out: the muxer could not take them as they are. When none of the named
// streams is there, ffmpeg falls back to its own choice, a cover included: without_cover_pictures
// keeps a video file's covers out of that too.
ArgList ffmpeg_strip_metadata_args(std::string_view input, std::string_view output, Format format);

// Video becomes H.264/AAC in MP4 at most 1920 px wide, mp3 stays mp3, other audio becomes AAC in
// M4A; both keep the source's cover as ffmpeg_convert_args does. Formats that are neither video nor audio get no extra
// arguments and their own muxer name.
ArgList ffmpeg_compress_args(std::string_view input, std::string_view output, Format format, const Encoders& encoders);

// Crops an animated GIF frame by frame with a palette from the changing areas; keeps looping.
ArgList ffmpeg_gif_crop_args(std::string_view input, std::string_view output, const CropRect& rect);

// A Compress for Sharing plan for a video. audio_kbps 0 means no audio track.
struct SharePlan {
  std::uint32_t video_kbps = 0;
  std::uint32_t audio_kbps = 0;
  std::uint32_t max_side = 0;  // the longest side, in pixels
  friend bool operator==(const SharePlan&, const SharePlan&) = default;
};

// A duration below 0.1 s, or not a number, counts as 0.1 s.
SharePlan share_plan(std::uint64_t target_bytes, double duration, bool has_audio);
std::uint32_t audio_share_kbps(std::uint64_t target_bytes, double duration);

ArgList ffmpeg_share_audio_args(std::string_view input, std::string_view output, std::uint32_t kbps, Format source);
ArgList ffmpeg_share_video_args(std::string_view input, std::string_view output, const SharePlan& plan);

// Seconds from a progress line "out_time_us=N". N is a plain decimal number (sign, digits,
// fraction, exponent; no "inf" or "nan"); a number beyond the range of a double gives none.
std::optional<double> parse_progress_time(std::string_view line);

// Seconds from the first "Duration: H:M:S" in ffmpeg's log; none when it is missing, malformed
// ("N/A"), or too large to be finite.
std::optional<double> parse_ffmpeg_duration(std::string_view text);

}  // namespace kov::core
