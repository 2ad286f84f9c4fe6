#pragma once
// Which H.264 encoder the ffmpeg runs start with: a hardware encoder when one works, else libx264.
// Probed once per process, by start_h264_encoder_probe or else by the first job that needs it.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "kov/engines/h264_probe.hpp"

namespace kov::engines {

// The H.264 encoder to start with: libx264 when KOV_SOFTWARE_ENCODE is set (even empty), else the
// first of nvenc, qsv, amf and mf that encodes one black frame, else libx264. Encoders that
// `ffmpeg -encoders` does not list are not tried (their probe could only fail); when the listing
// cannot be had, all four are. Not cached: h264_choice keeps the first answer.
std::string detect_hw_encoder(const std::filesystem::path& ffmpeg);

// The encoder names in the output of `ffmpeg -encoders`: the second word of each line whose
// first word is six flag characters (the legend rows excepted).
std::set<std::string> parse_encoder_list(std::string_view listing);

// The process-wide choice when it is known, without waiting.
std::optional<std::string> h264_choice_if_ready();

// The process-wide choice: waits for a probe that is running, or probes now with `ffmpeg` when
// none has started. Never changes once known.
const std::string& h264_choice(const std::filesystem::path& ffmpeg);

}  // namespace kov::engines
