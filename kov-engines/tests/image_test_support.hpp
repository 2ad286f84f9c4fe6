#pragma once
// Helpers for the image and PDF tests: running the real command-line tools (vips, vipsheader,
// exiftool, qpdf, poppler) on fixtures made at test time, and reading back what they print.

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "kov/engines/picture.hpp"
#include "kov/engines/png_codec.hpp"
#include "test_support.hpp"

namespace kov::testing {

struct CommandResult {
  int status = -1;
  std::string out;  // standard output; standard error goes to the test's own
};

inline std::string shell_quote(const std::string& arg) {
  std::string q = "'";
  for (const char c : arg) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

inline CommandResult run_command(const std::vector<std::string>& args) {
  std::string line;
  for (const auto& a : args) line += shell_quote(a) + " ";
  CommandResult result;
  FILE* pipe = ::popen(line.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
  const int raw = ::pclose(pipe);
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return result;
}

inline bool tool_present(const char* name) {
  return run_command({"sh", "-c", std::string("command -v ") + name + " >/dev/null"}).status == 0;
}

// One header field as vipsheader prints it, without the line feed; empty when it fails.
inline std::string header_field(const std::filesystem::path& file, const std::string& field) {
  auto r = run_command({"vipsheader", "-f", field, file.string()});
  if (r.status != 0) return {};
  while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == ' ')) r.out.pop_back();
  return r.out;
}

// The band values of one pixel, as vips getpoint prints them.
inline std::vector<double> pixel_at(const std::filesystem::path& file, int x, int y) {
  const auto r = run_command({"vips", "getpoint", file.string(), std::to_string(x), std::to_string(y)});
  std::vector<double> values;
  std::size_t pos = 0;
  while (pos < r.out.size()) {
    std::size_t used = 0;
    try {
      values.push_back(std::stod(r.out.substr(pos), &used));
    } catch (...) {
      break;
    }
    pos += used;
  }
  return values;
}

// A picture whose left half is one colour and right half another, so turns and flips show.
inline Picture two_colour_picture(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> left,
                                  std::vector<std::uint8_t> right) {
  Picture p{width, height, static_cast<std::uint8_t>(left.size()), {}};
  p.pixels.reserve(p.row_bytes() * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto& c = x < width / 2 ? left : right;
      p.pixels.insert(p.pixels.end(), c.begin(), c.end());
    }
  }
  return p;
}

inline void write_png_fixture(const std::filesystem::path& path, const Picture& picture) {
  write_file(path, encode_png(picture).value());
}

// Converts a fixture with vips (the saver follows the extension); true on success.
inline bool vips_convert(const std::filesystem::path& from, const std::filesystem::path& to) {
  return run_command({"vips", "copy", from.string(), to.string()}).status == 0;
}

}  // namespace kov::testing
