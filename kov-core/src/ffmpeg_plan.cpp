#include "kov/core/ffmpeg_plan.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>

#include <fmt/format.h>

namespace kov::core {

namespace {

std::string decimal(std::uint64_t v) { return fmt::format("{}", v); }

// x264's 0..51 scale turned into 0..100 where higher is better; a quality past 51 gives 0
// rather than wrapping.
std::uint64_t percent_quality(std::uint32_t q) {
  const std::uint64_t scaled = static_cast<std::uint64_t>(q) * 100u / 51u;
  return 100u - std::min<std::uint64_t>(scaled, 100u);
}

// The fewest significant digits that read back as the same float, written out in plain decimal
// (6174015488 comes out as 6174015500, never as 6.1740155e+09). The value is positive here.
std::string plain_shortest(float v) {
  char buf[64];
  const auto res = std::to_chars(std::begin(buf), std::end(buf), v, std::chars_format::scientific);
  const std::string_view sci(std::begin(buf), res.ptr);
  const auto e = sci.find('e');
  std::string digits;
  for (char ch : sci.substr(0, e)) {
    if (ch != '.') digits += ch;
  }
  std::string_view exp_text = sci.substr(e + 1);
  if (exp_text.starts_with('+')) exp_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  // d.ddd x 10^exponent: the decimal point goes after exponent + 1 digits.
  const long point = static_cast<long>(exponent) + 1;
  const long count = static_cast<long>(digits.size());
  if (point <= 0) return "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  if (point >= count) return digits + std::string(static_cast<std::size_t>(point - count), '0');
  return digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
}

// nvenc's -cq value. Each step is done in 32-bit floating point so the printed text matches the
// values the encoder has always been given (q 21 gives 26.4, not 26.375 or 26.4000...).
std::string nvenc_cq(std::uint32_t q) {
  float c = 25.0f;
  if (q > 20) {
    const float steps = static_cast<float>(q - 20u);
    c = std::round((steps * 1.4375f + 25.0f) * 10.0f) / 10.0f;
  }
  return plain_shortest(c);
}

std::string crop_filter(const CropRect& r) { return fmt::format("crop={}:{}:{}:{}", r.width, r.height, r.x, r.y); }

void append(ArgList& to, ArgList more) {
  to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// Input options go before the input they apply to: in front of the first "-i" (at the end without one).
ArgList with_input_options(ArgList args, ArgList options) {
  const auto at = std::find(args.begin(), args.end(), "-i");
  args.insert(at, std::make_move_iterator(options.begin()), std::make_move_iterator(options.end()));
  return args;
}

// The output options of sound made into `target`: its pictures, then the sound's own options.
ArgList audio_output_args(Format target, ArgList sound) {
  ArgList extra = holds_cover_pictures(target) ? ArgList{"-c:v", "copy"} : ArgList{"-vn"};
  append(extra, std::move(sound));
  return extra;
}

// A plan whose output copies a cover: every video stream that is no cover set aside, so ffmpeg's
// own pick of a picture can only be a cover.
ArgList covers_only(ArgList args, Format target) {
  return holds_cover_pictures(target) ? with_input_options(std::move(args), {"-discard:V", "all"}) : args;
}

}  // namespace

std::string format_muxer(Format f) {
  switch (f) {
    case Format::M4v:
    case Format::M4a: return "ipod";
    case Format::Aac:
      // A ".aac" file is raw AAC in ADTS frames; an MP4 container under that name opens nowhere.
      return "adts";
    case Format::Mkv: return "matroska";
    case Format::Opus: return "ogg";
    default: return std::string(format_identifier(f));
  }
}

bool holds_cover_pictures(Format f) { return f == Format::Mp3 || f == Format::M4a || f == Format::Flac; }

Encoders default_encoders() { return Encoders{.av1 = "libaom-av1", .ogg_audio = "libvorbis", .h264 = "libx264"}; }

ArgList video_encoder_args(std::string_view encoder, std::uint32_t quality) {
  const std::string q = decimal(quality);
  const std::string p = decimal(percent_quality(quality));
  if (encoder == "libx264") return {"-c:v", "libx264", "-crf", q, "-preset", "medium"};
  if (encoder == "h264_nvenc") {
    return {"-c:v", "h264_nvenc", "-rc", "vbr",           "-cq", nvenc_cq(quality), "-b:v", "0", "-preset",
            "p5",   "-tune",      "hq",  "-rc-lookahead", "32",  "-spatial-aq",     "1"};
  }
  if (encoder == "h264_qsv") return {"-c:v", "h264_qsv", "-global_quality", q};
  if (encoder == "h264_amf") return {"-c:v", "h264_amf", "-rc", "cqp", "-qp_i", q, "-qp_p", q};
  if (encoder == "h264_mf") {
    return {"-c:v", "h264_mf", "-hw_encoding", "1", "-rate_control", "quality", "-quality", p};
  }
  return {"-c:v", std::string(encoder), "-q:v", p};
}

ArgList ffmpeg_common_args(std::string_view input, ArgList extra, std::string_view output, std::string_view muxer) {
  ArgList args{"-hide_banner", "-nostdin", "-y", "-i", std::string(input)};
  append(args, std::move(extra));
  append(args, {"-f", std::string(muxer), "-progress", "pipe:1", "-nostats", std::string(output)});
  return args;
}

ArgList ffmpeg_convert_args(std::string_view input, std::string_view output, Format target, const Encoders& encoders) {
  ArgList extra;
  switch (target) {
    case Format::Avif:
      if (encoders.av1 == "libaom-av1") {
        extra = {"-frames:v", "1", "-c:v", "libaom-av1", "-still-picture", "1", "-crf", "30", "-pix_fmt", "yuv420p"};
      } else {
        extra = {"-frames:v", "1", "-c:v", encoders.av1, "-crf", "30", "-pix_fmt", "yuv420p"};
      }
      break;
    case Format::Gif:
      // The graph names its input: left unnamed it takes the file's first video stream, which may
      // be a cover picture listed before the film. "V" is video that is no attached picture.
      extra = {"-an", "-filter_complex",
               "[0:V:0]fps=12:eof_action=pass,scale='min(480,iw)':-2:flags=lanczos,split[a][b];[a]palettegen[p];[b][p]"
               "paletteuse",
               "-loop", "0"};
      break;
    case Format::Mp4:
    case Format::Mov:
    case Format::M4v:
      extra = video_encoder_args(encoders.h264, kConvertQuality);
      append(extra, {"-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart"});
      break;
    case Format::Mkv:
      extra = video_encoder_args(encoders.h264, kConvertQuality);
      append(extra, {"-c:a", "aac", "-b:a", "192k"});
      break;
    case Format::Webm:
      extra = {"-c:v", "libvpx-vp9", "-crf", "32", "-b:v", "0", "-c:a", "libopus", "-b:a", "128k"};
      break;
    case Format::Mp3: extra = audio_output_args(target, {"-c:a", "libmp3lame", "-b:a", "192k"}); break;
    case Format::M4a: extra = audio_output_args(target, {"-c:a", "aac", "-b:a", "192k"}); break;
    case Format::Wav: extra = {"-vn", "-c:a", "pcm_s16le"}; break;
    case Format::Flac: extra = audio_output_args(target, {"-c:a", "flac"}); break;
    case Format::Ogg:
      if (encoders.ogg_audio == "libvorbis") {
        extra = {"-vn", "-c:a", "libvorbis", "-q:a", "5"};
      } else {
        extra = {"-vn", "-c:a", encoders.ogg_audio, "-b:a", "128k"};
      }
      break;
    case Format::Aiff: extra = {"-vn", "-c:a", "pcm_s16be"}; break;
    default:  // avi uses the container's defaults; anything else is not an ffmpeg target
      break;
  }
  return covers_only(ffmpeg_common_args(input, std::move(extra), output, format_muxer(target)), target);
}

ArgList ffmpeg_convert_cropped_args(std::string_view input, std::string_view output, const CropRect& rect,
                                    Format target, const Encoders& encoders) {
  ArgList args = ffmpeg_convert_args(input, output, target, encoders);
  // Right after "-hide_banner -nostdin -y -i INPUT", so the frames are cropped before encoding.
  constexpr std::ptrdiff_t kAfterInput = 5;
  args.insert(args.begin() + kAfterInput, {"-vf", crop_filter(rect)});
  return args;
}

ArgList without_cover_pictures(ArgList args) {
  // The last -discard that matches a stream wins: every video stream is discarded, then the ones
  // that are no cover are taken back.
  return with_input_options(std::move(args), {"-discard:v", "all", "-discard:V", "none"});
}

ArgList ffmpeg_strip_metadata_args(std::string_view input, std::string_view output, Format format) {
  ArgList streams;
  if (format_kind(format) == FormatKind::Audio) {
    if (holds_cover_pictures(format)) streams = {"-map", "0:v?"};
    append(streams, {"-map", "0:a?"});
  } else {
    streams = {"-map", "0:V?", "-map", "0:a?", "-map", "0:s?"};
  }
  append(streams, {"-map_chapters", "-1", "-map_metadata", "-1", "-c", "copy"});
  return ffmpeg_common_args(input, std::move(streams), output, format_muxer(format));
}

ArgList ffmpeg_compress_args(std::string_view input, std::string_view output, Format format, const Encoders& encoders) {
  switch (format_kind(format)) {
    case FormatKind::Video: {
      ArgList extra{"-vf", "scale='min(1920,iw)':-2"};
      append(extra, video_encoder_args(encoders.h264, kCompressQuality));
      append(extra, {"-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart"});
      return ffmpeg_common_args(input, std::move(extra), output, "mp4");
    }
    case FormatKind::Audio: {
      const Format target = format == Format::Mp3 ? Format::Mp3 : Format::M4a;
      ArgList sound = target == Format::Mp3 ? ArgList{"-c:a", "libmp3lame", "-b:a", "128k"}
                                            : ArgList{"-c:a", "aac", "-b:a", "128k"};
      return covers_only(
          ffmpeg_common_args(input, audio_output_args(target, std::move(sound)), output, format_muxer(target)), target);
    }
    default: return ffmpeg_common_args(input, {}, output, format_muxer(format));
  }
}

ArgList ffmpeg_gif_crop_args(std::string_view input, std::string_view output, const CropRect& rect) {
  std::string graph = fmt::format(
      "{},split[a][b];[a]palettegen=stats_mode=diff[p];[b][p]paletteuse=dither=bayer:bayer_scale=4:"
      "diff_mode=rectangle",
      crop_filter(rect));
  return ffmpeg_common_args(input, {"-filter_complex", std::move(graph), "-loop", "0"}, output, "gif");
}

}  // namespace kov::core
