#include "entry/output_format.hpp"

#include "actions/image_actions.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

// Compress and CompressForSharing outside images: pdf stays, video becomes mp4, mp3 stays, other
// audio becomes m4a.
Format compressed_media_format(Format source) {
  switch (format_kind(source)) {
    case FormatKind::Video: return Format::Mp4;
    case FormatKind::Audio: return source == Format::Mp3 ? Format::Mp3 : Format::M4a;
    default: return source;
  }
}

}  // namespace

Format choose_output_format(const EngineEnv& env, const std::filesystem::path& source, Format source_format,
                            const Action& action) {
  const bool image = format_kind(source_format) == FormatKind::Image;
  return std::visit(
      [&](const auto& a) -> Format {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, act::Convert>) {
          return a.target;
        } else if constexpr (std::is_same_v<A, act::Compress>) {
          return image ? compressed_image_format(env.tools, source, source_format)
                       : compressed_media_format(source_format);
        } else if constexpr (std::is_same_v<A, act::CompressForSharing>) {
          return image ? shared_image_format(env.tools, source, source_format) : compressed_media_format(source_format);
        } else if constexpr (std::is_same_v<A, act::Speak>) {
          return Format::Mp3;
        } else if constexpr (std::is_same_v<A, act::Transcribe>) {
          return Format::Txt;
        } else if constexpr (std::is_same_v<A, act::Crop>) {
          return source_format == Format::Heic ? Format::Jpg : source_format;
        } else if constexpr (std::is_same_v<A, act::AddBackground>) {
          return Format::Png;
        } else {
          // RemoveMetadata keeps the format; SplitPdf and Zip name their outputs themselves.
          return source_format;
        }
      },
      action);
}

}  // namespace kov::engines
