#include "runners/stereo_downmix.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <iterator>
#include <string>

namespace kov::engines {

using namespace kov::core;

namespace {

constexpr std::array<std::string_view, 5> kRefusals = {
    "Unsupported channel layout",    // aac
    "channels not supported",        // flac
    "Invalid channel layout",        // libopus, a named layout outside its mapping family
    "mapping family undefined for",  // libopus, more than eight channels
    "Rematrix is needed between",    // libmp3lame and other stereo encoders: channels without names
};

// "c0+c2+c4" for the channels of one side.
std::string side_sum(unsigned first, unsigned channels) {
  std::string sum;
  for (unsigned c = first; c < channels; c += 2) {
    if (!sum.empty()) sum += '+';
    sum += 'c' + std::to_string(c);
  }
  return sum;
}

}  // namespace

bool log_refuses_channel_layout(std::string_view log) {
  return std::any_of(kRefusals.begin(), kRefusals.end(), [&](std::string_view r) { return log.contains(r); });
}

std::optional<unsigned> refused_channel_count(std::string_view log) {
  for (std::size_t line_start = 0; line_start < log.size();) {
    const std::size_t end = std::min(log.find('\n', line_start), log.size());
    const std::string_view line = log.substr(line_start, end - line_start);
    line_start = end + 1;
    if (!log_refuses_channel_layout(line)) continue;
    const std::size_t word = line.find(" channels");
    if (word == std::string_view::npos) continue;
    std::size_t digits = word;
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(line[digits - 1])) != 0) --digits;
    if (digits == word || word - digits > 4) continue;
    unsigned count = 0;
    for (std::size_t i = digits; i < word; ++i) count = count * 10 + static_cast<unsigned>(line[i] - '0');
    return count;
  }
  return std::nullopt;
}

std::optional<ArgList> with_stereo_downmix(ArgList args, Downmix how, std::optional<unsigned> channels) {
  // The muxer option of the output comes last; output options go before it.
  const auto muxer = std::find(args.rbegin(), args.rend(), "-f");
  if (muxer == args.rend()) return std::nullopt;
  const auto at = std::prev(muxer.base());
  if (how == Downmix::Named) {
    args.insert(at, {"-ac", "2"});
    return args;
  }
  if (!channels || *channels < 2) return std::nullopt;
  // "<" scales each side so the sum cannot clip.
  args.insert(at, {"-af", "pan=stereo|c0<" + side_sum(0, *channels) + "|c1<" + side_sum(1, *channels)});
  return args;
}

}  // namespace kov::engines
