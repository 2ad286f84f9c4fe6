#pragma once
// Source images for the image engine tests, made at test time, and a tool folder whose vips,
// vipsheader and ffmpeg log every call before running the real program (and can be told to stall
// on one operation, so a test can cancel it mid-run).

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "image_test_support.hpp"
#include "kov/core/format.hpp"
#include "kov/engines/engine_types.hpp"
#include "kov/engines/jpeg_codec.hpp"
#include "kov/engines/tool_dirs.hpp"
#include "tool_folders.hpp"

namespace kov::testing {

// Left half red, right half blue: turns, flips and crops all show in two pixels.
inline const std::vector<std::uint8_t> kRed{255, 0, 0};
inline const std::vector<std::uint8_t> kBlue{0, 0, 255};

enum class Look {
  Opaque,  // red | blue
  Alpha,   // opaque red | fully transparent blue
  Gray,    // one band: dark | light
  Cmyk,    // red | blue, stored as CMYK ink (jpg and tiff only)
};

inline Picture look_picture(Look look, std::uint32_t w, std::uint32_t h) {
  switch (look) {
    case Look::Alpha: return two_colour_picture(w, h, {255, 0, 0, 255}, {0, 0, 255, 0});
    case Look::Gray: return two_colour_picture(w, h, {40}, {200});
    default: return two_colour_picture(w, h, kRed, kBlue);
  }
}

// Writes dir/name.<format> with the look and returns its path.
inline std::filesystem::path make_image(const std::filesystem::path& dir, const std::string& name, Format format,
                                        Look look, std::uint32_t w = 64, std::uint32_t h = 48) {
  const std::filesystem::path base = dir / (name + "-base.png");
  const std::filesystem::path out = dir / (name + "." + std::string(format_identifier(format)));
  write_png_fixture(base, look_picture(look, w, h));
  bool made = false;
  if (look == Look::Cmyk) {
    made = run_command({"vips", "icc_export", base.string(), out.string(), "--output-profile", "cmyk"}).status == 0;
  } else if (format == Format::Png) {
    std::filesystem::copy_file(base, out, std::filesystem::copy_options::overwrite_existing);
    made = true;
  } else if (format == Format::Bmp) {
    made = run_command({"ffmpeg", "-v", "error", "-y", "-i", base.string(), out.string()}).status == 0;
  } else {
    made = vips_convert(base, out);
  }
  std::filesystem::remove(base);
  if (!made) std::abort();
  return out;
}

// A JPEG stored sideways with EXIF orientation 6 and an Artist tag: upright it is 48 wide and 64
// high, red on top and blue below.
inline std::filesystem::path make_rotated_photo(const std::filesystem::path& dir, const std::string& name) {
  const auto path = make_image(dir, name, Format::Jpg, Look::Opaque);
  const auto r = run_command({"exiftool", "-q", "-overwrite_original", "-n", "-Orientation=6", "-Artist=Kov Tester",
                              path.string()});
  if (r.status != 0) std::abort();
  return path;
}

// One EXIF tag as exiftool prints it with -s3 -n (empty when absent).
inline std::string exif_tag(const std::filesystem::path& file, const std::string& tag) {
  auto r = run_command({"exiftool", "-s3", "-n", "-" + tag, file.string()});
  while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

// A tool folder of logging wrappers around the real vips, vipsheader and (optionally) ffmpeg.
class LoggedTools {
 public:
  explicit LoggedTools(const std::filesystem::path& dir, bool with_ffmpeg = true, const std::string& vips_extra = "")
      : dir_(dir), log_(dir / "calls.log") {
    std::filesystem::create_directories(dir);
    write_wrapper("vips", vips_extra);
    write_wrapper("vipsheader", "");
    if (with_ffmpeg) write_wrapper("ffmpeg", "");
    write_file(log_, "");
  }

  ToolDirs tools() const { return ToolDirs{{dir_}, std::nullopt}; }

  // The logged calls, one per line ("vips autorot ..."), without the one-off usage probe.
  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    std::string text = read_file(log_);
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t end = text.find('\n', at);
      std::string line = text.substr(at, end - at);
      if (line != "vips jpegsave") lines.push_back(line);
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return lines;
  }

  void clear_log() const { write_file(log_, ""); }

 private:
  void write_wrapper(const std::string& name, const std::string& extra) {
    const auto real = run_command({"sh", "-c", "command -v " + name});
    std::string real_path = real.out.substr(0, real.out.find('\n'));
    write_script(dir_ / name,
                 "printf '%s\\n' \"" + name + " $*\" >> '" + log_.string() + "'\n"
                 "if [ -n \"$KOV_TEST_SLOW_OP\" ] && [ \"$1\" = \"$KOV_TEST_SLOW_OP\" ]; then\n"
                 "  : > \"$KOV_TEST_SLOW_MARK\"; sleep 30\n"
                 "fi\n" + extra + "exec '" + real_path + "' \"$@\"\n");
  }

  std::filesystem::path dir_;
  std::filesystem::path log_;
};

// Sets the cancel flag as soon as the stalled operation has started (its marker file appears).
class CancelWhenStalled {
 public:
  CancelWhenStalled(const std::filesystem::path& mark, CancelFlag flag)
      : thread_([mark, flag] {
          for (int i = 0; i < 3000 && !std::filesystem::exists(mark); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
          flag.set();
        }) {}
  ~CancelWhenStalled() { thread_.join(); }
  CancelWhenStalled(const CancelWhenStalled&) = delete;
  CancelWhenStalled& operator=(const CancelWhenStalled&) = delete;

 private:
  std::thread thread_;
};

}  // namespace kov::testing
