#pragma once
// Remove Metadata of a media file that ffprobe has described stream by stream: which streams the
// output keeps (those of its kinds that the format's muxer can hold), each one's language and
// marks (default, forced...) set again exactly as the source had them while every other tag goes,
// and its cover pictures written from copies that carry no metadata of their own.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kov/core/ffmpeg_plan.hpp"
#include "kov/core/format.hpp"

namespace kov::core {

enum class StreamType : std::uint8_t { Video, Audio, Subtitle, Data, Other };  // Other: attachments and the rest

// The stream marks ffmpeg 5.1 knows, by the names its "-disposition" option and ffprobe share.
inline constexpr std::array<std::string_view, 17> kDispositionNames = {
    "default",         "dub",           "original",     "comment",
    "lyrics",          "karaoke",       "forced",       "hearing_impaired",
    "visual_impaired", "clean_effects", "attached_pic", "timed_thumbnails",
    "captions",        "descriptions",  "metadata",     "dependent",
    "still_image"};

// A disposition name's bit in MediaStream::dispositions; none for a name ffmpeg 5.1 does not know.
std::optional<std::uint32_t> disposition_bit(std::string_view name);

// One stream of a source as ffprobe describes it.
struct MediaStream {
  std::uint32_t index = 0;  // its number in the file
  StreamType type = StreamType::Other;
  std::string codec;               // ffmpeg's codec name ("h264", "eia_608")
  std::uint32_t dispositions = 0;  // bit i set: the mark kDispositionNames[i]
  std::string language;            // the file's own tag, checked before use; empty when none
  // A cover picture: a video stream marked as an attached picture.
  bool cover() const;
  friend bool operator==(const MediaStream&, const MediaStream&) = default;
};

// A kept cover picture written from a file other than the source: a copy of the source's picture
// without its metadata.
struct CleanCover {
  std::uint32_t index = 0;  // the source's stream it stands for
  std::string path;         // the copy, as ffmpeg is to name it
};

// Whether the muxer Remove Metadata writes a format with can hold the stream: a video format its
// video (covers aside), sound, and the subtitles of a codec that muxer has a tag for (an MP4 holds
// no EIA-608 captions, a MOV does); an audio format its sound, and its cover pictures where it
// keeps them (mp3, m4a, flac). Data, timecode and attachments are never held.
bool strip_keeps(Format format, const MediaStream& stream);

// The covers of a file that Remove Metadata keeps as JPEG pictures: those whose metadata the
// caller can take out of a copy (CleanCover) without decoding them. Any other kept cover is
// encoded again as PNG, which carries nothing but its pixels.
std::vector<std::uint32_t> jpeg_covers_kept(Format format, std::span<const MediaStream> streams);

// A language tag that is a language and nothing else: two or three lower-case letters, with
// optional subtags of up to eight letters or digits after hyphens, at most 35 characters in all,
// "und" aside. Anything else (free text a tag may hold) is no language.
bool is_language_code(std::string_view tag);

// Every stream strip_keeps holds is mapped by its number, in the source's order, and copied,
// except covers: from their CleanCover's file when one is given (each an input of its own after
// the source), else encoded again as PNG. Chapters and every tag go; each kept stream gets its
// source's language (when is_language_code) and exactly its source's marks back, so no muxer rule
// marks a track the source left unmarked. None when no stream is kept: the caller falls back on
// ffmpeg_strip_metadata_args, whose optional maps leave the choice to ffmpeg.
std::optional<ArgList> ffmpeg_strip_streams_args(std::string_view input, std::string_view output, Format format,
                                                 std::span<const MediaStream> streams,
                                                 std::span<const CleanCover> covers);

}  // namespace kov::core
