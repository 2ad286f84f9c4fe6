/*
 * Builds an ffmpeg command that strips metadata stream by stream, from a probed list of streams.
 * strip_keeps decides which streams the target container can carry. Each kept stream is mapped in
 * turn and numbered by its output position, and gets its dispositions and, when the tag is well
 * formed, its language set explicitly. A cover that has a clean copy is read from that copy as an
 * extra input instead of from the source.
 */
#include "kov/core/ffmpeg_strip_plan.hpp"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

namespace kov::core {

namespace {

// Bit i of a dispositions mask stands for kDispositionNames[i]; the static_assert fails the build
// if this bit and the table disagree.
constexpr std::uint32_t kAttachedPic = 1u << 10;  // kDispositionNames[10]
static_assert(kDispositionNames[10] == "attached_pic");

// The subtitle codecs the muxer of each video format has a tag for (ffmpeg 5.1): the MP4 family's
// muxers each know their own few, Matroska the text and picture formats, WebM WebVTT alone, AVI
// DivX's pictures.
bool muxer_holds_subtitles(Format format, std::string_view codec) {
  static constexpr std::string_view kMp4[] = {"mov_text", "ttml", "dvd_subtitle"};
  static constexpr std::string_view kIpod[] = {"mov_text"};
  static constexpr std::string_view kMov[] = {"mov_text", "eia_608"};
  static constexpr std::string_view kMatroska[] = {"subrip", "ass",          "ssa",          "webvtt",
                                                   "text",   "dvd_subtitle", "dvb_subtitle", "hdmv_pgs_subtitle"};
  static constexpr std::string_view kWebm[] = {"webvtt"};
  static constexpr std::string_view kAvi[] = {"xsub"};
  // Each list is searched for an exact codec name; any format not listed in the switch keeps no
  // subtitles.
  const auto in = [codec](const auto& list) { return std::ranges::find(list, codec) != std::end(list); };
  switch (format) {
    case Format::Mp4: return in(kMp4);
    case Format::M4v: return in(kIpod);
    case Format::Mov: return in(kMov);
    case Format::Mkv: return in(kMatroska);
    case Format::Webm: return in(kWebm);
    case Format::Avi: return in(kAvi);
    default: return false;
  }
}

// Joins the set names with '+' in table order, so 1 << 10 gives "attached_pic". No bits give "0",
// so an argument is always written.
std::string disposition_text(std::uint32_t bits) {
  std::string text;
  for (std::size_t i = 0; i < kDispositionNames.size(); ++i) {
    if ((bits & (1u << i)) == 0) continue;
    if (!text.empty()) text += '+';
    text += kDispositionNames[i];
  }
  return text.empty() ? "0" : text;
}

bool is_lower_letter(char c) { return c >= 'a' && c <= 'z'; }
bool is_letter_or_digit(char c) { return is_lower_letter(c) || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

// The inverse of disposition_text for a single name; a name not in the table gives none.
std::optional<std::uint32_t> disposition_bit(std::string_view name) {
  const auto it = std::ranges::find(kDispositionNames, name);
  if (it == kDispositionNames.end()) return std::nullopt;
  return 1u << static_cast<std::uint32_t>(it - kDispositionNames.begin());
}

bool MediaStream::cover() const { return type == StreamType::Video && (dispositions & kAttachedPic) != 0; }

bool strip_keeps(Format format, const MediaStream& stream) {
  // An audio target keeps its audio streams, plus covers when the format can hold cover pictures.
  // Any other target keeps non-cover video, all audio, subtitles its muxer has a tag for, and
  // nothing else.
  if (format_kind(format) == FormatKind::Audio) {
    return stream.type == StreamType::Audio || (stream.cover() && holds_cover_pictures(format));
  }
  switch (stream.type) {
    case StreamType::Video: return !stream.cover();
    case StreamType::Audio: return true;
    case StreamType::Subtitle: return muxer_holds_subtitles(format, stream.codec);
    case StreamType::Data:
    case StreamType::Other: return false;
  }
  // Reached only for a stream type outside the enumerators.
  return false;
}

// Source indexes of the JPEG covers this format keeps, in stream order.
std::vector<std::uint32_t> jpeg_covers_kept(Format format, std::span<const MediaStream> streams) {
  std::vector<std::uint32_t> covers;
  for (const MediaStream& s : streams) {
    if (s.cover() && s.codec == "mjpeg" && strip_keeps(format, s)) covers.push_back(s.index);
  }
  return covers;
}

// Accepts 2 or 3 lower-case letters, then hyphen-separated parts of 1 to 8 letters or digits, 35
// characters at most. "en-US" passes; "EN", "en-" (an empty part), "und" and the empty string
// fail.
bool is_language_code(std::string_view tag) {
  if (tag.size() > 35 || tag == "und") return false;
  const std::size_t primary = std::min(tag.find('-'), tag.size());
  if (primary < 2 || primary > 3 || !std::all_of(tag.begin(), tag.begin() + primary, is_lower_letter)) return false;
  std::string_view rest = tag.substr(primary);
  while (!rest.empty()) {
    rest.remove_prefix(1);  // the hyphen
    const std::size_t length = std::min(rest.find('-'), rest.size());
    if (length < 1 || length > 8 || !std::all_of(rest.begin(), rest.begin() + length, is_letter_or_digit)) {
      return false;
    }
    rest.remove_prefix(length);
  }
  return true;
}

std::optional<ArgList> ffmpeg_strip_streams_args(std::string_view input, std::string_view output, Format format,
                                                 std::span<const MediaStream> streams,
                                                 std::span<const CleanCover> covers) {
  ArgList inputs;
  ArgList maps;
  ArgList per_stream;
  std::uint32_t out = 0;
  for (const MediaStream& s : streams) {
    if (!strip_keeps(format, s)) continue;
    // n counts kept streams only, so "-c:1" names the second kept stream, not input stream 1.
    const std::string n = fmt::format("{}", out++);
    const auto clean = std::ranges::find(covers, s.index, &CleanCover::index);
    if (clean != covers.end()) {
      inputs.insert(inputs.end(), {"-i", clean->path});
      // Input 0 is the source, so the first clean copy is mapped as "1:0", the second as "2:0",
      // and so on.
      maps.insert(maps.end(), {"-map", fmt::format("{}:0", inputs.size() / 2)});
    } else {
      maps.insert(maps.end(), {"-map", fmt::format("0:{}", s.index)});
      // A cover that has no clean copy is drawn again: a PNG of its pixels alone.
      if (s.cover()) per_stream.insert(per_stream.end(), {"-c:" + n, "png"});
    }
    // Written for every kept stream, even when it has no bits set.
    per_stream.insert(per_stream.end(), {"-disposition:" + n, disposition_text(s.dispositions)});
    if (is_language_code(s.language))
      per_stream.insert(per_stream.end(), {"-metadata:s:" + n, "language=" + s.language});
  }
  // When no stream is kept, there is no command to run.
  if (out == 0) return std::nullopt;
  ArgList extra = std::move(maps);
  extra.insert(extra.end(), {"-map_chapters", "-1", "-map_metadata", "-1", "-c", "copy"});
  extra.insert(extra.end(), std::make_move_iterator(per_stream.begin()), std::make_move_iterator(per_stream.end()));
  ArgList args = ffmpeg_common_args(input, std::move(extra), output, format_muxer(format));
  // The covers' copies are inputs of their own, right after the source.
  constexpr std::ptrdiff_t kAfterInput = 5;
  // Inserted after the five arguments "-hide_banner -nostdin -y -i INPUT", so the copies are
  // numbered 1, 2, … exactly as the maps above expect.
  args.insert(args.begin() + kAfterInput, std::make_move_iterator(inputs.begin()),
              std::make_move_iterator(inputs.end()));
  return args;
}

}  // namespace kov::core
