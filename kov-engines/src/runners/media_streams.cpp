/*
 * Turns ffprobe's JSON into a list of streams plus a container name, and reduces that list to the
 * kinds of stream a file holds. probe_media_streams runs ffprobe asking only for the format name
 * and each stream's index, type, codec, dispositions and language tag. It gathers the stdout lines
 * through collect_output_line, joins them and hands the text to parse_media_streams; stream_kinds
 * then works on that parsed result. Missing fields and values of the wrong JSON type fall back to
 * empty or zero instead of failing the parse.
 */
#include "runners/media_streams.hpp"

#include <nlohmann/json.hpp>

#include "kov/core/try.hpp"
#include "kov/engines/tool_run.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

// Any other codec_type becomes Other, including the empty string a missing field gives, and
// stream_kinds counts Other as no kind at all.
StreamType stream_type(std::string_view codec_type) {
  if (codec_type == "video") return StreamType::Video;
  if (codec_type == "audio") return StreamType::Audio;
  if (codec_type == "subtitle") return StreamType::Subtitle;
  if (codec_type == "data") return StreamType::Data;
  return StreamType::Other;
}

template <class T>
T value_or(const nlohmann::json& object, const char* key, T fallback) {
  const auto it = object.find(key);
  if (it == object.end()) return fallback;
  if constexpr (std::is_same_v<T, std::string>) {
    return it->is_string() ? it->template get<std::string>() : fallback;
  } else {
    // Only an unsigned integer is taken: a negative or fractional number, or a string such as "3",
    // gives the fallback.
    return it->is_number_unsigned() ? it->template get<T>() : fallback;
  }
}

}  // namespace

std::optional<MediaStreams> parse_media_streams(std::string_view json) {
  // Parsing with exceptions off turns malformed text into a discarded value, which is not an
  // object, so the next line returns none instead of throwing.
  const auto root = nlohmann::json::parse(json, nullptr, false);
  if (!root.is_object()) return std::nullopt;
  MediaStreams media;
  if (const auto format = root.find("format"); format != root.end() && format->is_object()) {
    media.container = value_or<std::string>(*format, "format_name", "");
  }
  const auto streams = root.find("streams");
  // Without a streams array the container name is still returned, but probe_media_streams reports
  // an empty stream list as none.
  if (streams == root.end() || !streams->is_array()) return media;
  for (const auto& s : *streams) {
    // A stream without an unsigned index is dropped whole, so the index read below never falls
    // back to 0.
    if (!s.is_object() || !s.contains("index") || !s["index"].is_number_unsigned()) continue;
    MediaStream stream;
    stream.index = value_or<std::uint32_t>(s, "index", 0);
    stream.type = stream_type(value_or<std::string>(s, "codec_type", ""));
    stream.codec = value_or<std::string>(s, "codec_name", "");
    if (const auto marks = s.find("disposition"); marks != s.end() && marks->is_object()) {
      for (const auto& [name, set] : marks->items()) {
        const auto bit = disposition_bit(name);
        // A mark counts only when disposition_bit knows its name and ffprobe gives it the integer
        // 1; a 0, any other number or an unknown name leaves dispositions unchanged.
        if (bit && set.is_number_integer() && set.get<int>() == 1) stream.dispositions |= *bit;
      }
    }
    if (const auto tags = s.find("tags"); tags != s.end() && tags->is_object()) {
      stream.language = value_or<std::string>(*tags, "language", "");
    }
    media.streams.push_back(std::move(stream));
  }
  return media;
}

StreamKinds stream_kinds(const MediaStreams& media) {
  StreamKinds kinds;
  kinds.container = media.container;
  for (const MediaStream& s : media.streams) {
    switch (s.type) {
      // A video stream sets exactly one of the two flags, as s.cover() decides.
      case StreamType::Video: (s.cover() ? kinds.cover : kinds.video) = true; break;
      case StreamType::Audio: kinds.audio = true; break;
      case StreamType::Subtitle:
      case StreamType::Data: kinds.other = true; break;
      case StreamType::Other: break;
    }
  }
  return kinds;
}

[[nodiscard]] std::expected<std::optional<MediaStreams>, EngineError> probe_media_streams(const ToolDirs& tools,
                                                                                          const std::string& file_arg,
                                                                                          const CancelFlag& cancel) {
  const auto ffprobe = find_tool(tools, "ffprobe");
  // A missing ffprobe is none, not an error, so callers can turn to another way of probing.
  if (!ffprobe) return std::nullopt;
  const std::vector<std::string> args = {"-v",
                                         "error",
                                         "-show_entries",
                                         "format=format_name:stream=index,codec_type,codec_name:stream_disposition:"
                                         "stream_tags=language",
                                         "-of",
                                         "json",
                                         file_arg};
  CollectedLines lines;
  const auto run =
      KOV_TRY(run_tool({.program = *ffprobe, .args = args, .cancel = cancel, .on_stdout = [&](std::string_view piece) {
                          collect_output_line(lines, piece);
                        }}));
  // A non-zero exit, such as for a file ffprobe cannot read, yields none rather than an error.
  if (!run.success) return std::nullopt;
  // The mutex guards lines the reader side filled, so it is taken before they are read here.
  const std::lock_guard lock(lines.mutex);
  std::string json;
  // Lines are joined back with newlines so the JSON parses as one text.
  for (const std::string& line : lines.lines) json += line + '\n';
  auto media = parse_media_streams(json);
  if (!media || media->streams.empty()) return std::nullopt;
  return media;
}

}  // namespace kov::engines
