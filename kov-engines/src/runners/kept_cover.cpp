#include "runners/kept_cover.hpp"

#include <algorithm>
#include <iterator>

namespace kov::engines {

using namespace kov::core;

bool log_refuses_output_header(std::string_view log) {
  // ffmpeg 5.1: "Could not write header for output file #0 (incorrect codec parameters ?)"; the
  // muxer's own line before it names the stream ("Could not find tag for codec tiff in stream #1").
  return log.contains("Could not write header") || log.contains("Could not find tag for codec");
}

std::optional<ArgList> without_kept_cover(ArgList args) {
  const auto input_flag = std::find(args.begin(), args.end(), "-i");
  if (input_flag == args.end() || std::next(input_flag) == args.end()) return std::nullopt;
  const ArgList copy = {"-c:v", "copy"};
  const auto at = std::search(std::next(input_flag, 2), args.end(), copy.begin(), copy.end());
  if (at == args.end()) return std::nullopt;
  *at = "-vn";
  args.erase(std::next(at));
  return args;
}

}  // namespace kov::engines
