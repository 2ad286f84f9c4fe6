#pragma once
// Expected ffmpeg argument lists written as one line: the tests' lists hold no argument with a
// blank, so splitting on blanks gives the list back.

#include <string_view>

#include "kov/core/ffmpeg_plan.hpp"

namespace kov::test {

inline core::ArgList words(std::string_view line) {
  core::ArgList out;
  while (!line.empty()) {
    const auto blank = line.find(' ');
    out.emplace_back(line.substr(0, blank));
    if (blank == std::string_view::npos) break;
    line.remove_prefix(blank + 1);
  }
  return out;
}

}  // namespace kov::test
