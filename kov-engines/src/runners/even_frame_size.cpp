#include "runners/even_frame_size.hpp"

#include <algorithm>
#include <iterator>

namespace kov::engines {

using namespace kov::core;

namespace {

constexpr std::string_view kEvenPad = "pad=ceil(iw/2)*2:ceil(ih/2)*2";

}  // namespace

bool log_rejects_odd_size(std::string_view log) {
  // libx264: "width not divisible by 2 (161x121)"; SVT-AV1: "Source Width must be even for YUV_420".
  return log.find("not divisible by 2") != std::string_view::npos || log.find("must be even") != std::string_view::npos;
}

std::optional<ArgList> with_even_frame_size(ArgList args) {
  const auto input_flag = std::find(args.begin(), args.end(), "-i");
  if (input_flag == args.end() || std::next(input_flag) == args.end()) return std::nullopt;
  // Options start after the input path.
  const auto options = std::next(input_flag, 2);
  if (std::find(options, args.end(), "-filter_complex") != args.end()) return std::nullopt;
  const auto vf = std::find(options, args.end(), "-vf");
  if (vf != args.end() && std::next(vf) != args.end()) {
    std::string& chain = *std::next(vf);
    chain += ',';
    chain += kEvenPad;
    return args;
  }
  const auto at = args.insert(options, std::string(kEvenPad));
  args.insert(at, "-vf");
  return args;
}

}  // namespace kov::engines
