#pragma once
// Mixing an ffmpeg job's audio down to stereo, for encoders that refuse the source's channel
// layout (AAC takes no layout with more than eight channels nor one ffmpeg cannot name; Opus
// without a mapping family takes none of the 5.1 layouts; FLAC stops at eight channels; and
// ffmpeg cannot mix channels without names down for an encoder that takes stereo at most).

#include <optional>
#include <string_view>

#include "kov/core/ffmpeg_plan.hpp"

namespace kov::engines {

// Whether an audio encoder's log says it cannot hold the channel layout it was given.
bool log_refuses_channel_layout(std::string_view log);

// The channel count a refusal names ("Unsupported channel layout "10 channels"", "10 channels not
// supported", "undefined for 10 channels"), when it names one.
std::optional<unsigned> refused_channel_count(std::string_view log);

// How the audio is brought down to two channels.
enum class Downmix {
  Named,    // ffmpeg's own mix for a layout it can name ("-ac 2")
  ByCount,  // a pan filter over channels ffmpeg cannot name: even ones left, odd ones right
};

// The same job with its audio mixed down, the options placed before the output's "-f". None when
// the job names no muxer, or ByCount is asked without a count of at least two.
std::optional<core::ArgList> with_stereo_downmix(core::ArgList args, Downmix how, std::optional<unsigned> channels);

}  // namespace kov::engines
