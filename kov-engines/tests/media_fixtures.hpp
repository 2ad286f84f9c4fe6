#pragma once
// Media fixtures made at test time with the system's ffmpeg (lavfi test pattern and sine tone),
// and what ffprobe says about an output.

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kov/engines/process_runner.hpp"
#include "kov/engines/tool_dirs.hpp"
#include "test_support.hpp"
#include "tool_folders.hpp"

namespace kov::testing {

struct ClipSpec {
  int width = 160;
  int height = 120;
  double seconds = 1.5;
  bool video = true;
  bool audio = true;
  std::vector<std::string> extra;  // output options, e.g. metadata
};

inline ClipSpec clip(int width, int height, double seconds, bool audio = true) {
  ClipSpec spec;
  spec.width = width;
  spec.height = height;
  spec.seconds = seconds;
  spec.audio = audio;
  return spec;
}

inline ClipSpec sound(double seconds) {
  ClipSpec spec;
  spec.seconds = seconds;
  spec.video = false;
  return spec;
}

// Writes a clip; the container and codecs follow the file's extension.
inline bool make_clip(const std::filesystem::path& out, const ClipSpec& spec) {
  const std::string d = std::to_string(spec.seconds);
  std::vector<std::string> args = {"-v", "error", "-nostdin", "-y"};
  if (spec.video) {
    args.insert(args.end(), {"-f", "lavfi", "-i",
                             "testsrc=s=" + std::to_string(spec.width) + "x" + std::to_string(spec.height) +
                                 ":r=25:d=" + d});
  }
  if (spec.audio) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:d=" + d});
  if (spec.video && out.extension() != ".gif") args.insert(args.end(), {"-pix_fmt", "yuv420p"});
  args.insert(args.end(), spec.extra.begin(), spec.extra.end());
  args.push_back(out.string());
  const auto ffmpeg = find_tool(system_tools(), "ffmpeg");
  return ffmpeg && run_tool_checked(*ffmpeg, args, CancelFlag{}).has_value();
}

// Inputs no engine can read, beside `good`: "truncated.mp4" (the first half of `good`) and
// "garbage.mp4", ".mp3", ".wav", ".ogg" and ".flac" (lines of text).
inline void write_broken_media(const std::filesystem::path& good) {
  const std::filesystem::path dir = good.parent_path();
  const std::string whole = read_file(good);
  write_file(dir / "truncated.mp4", whole.substr(0, whole.size() / 2));
  std::string text;
  while (text.size() < 4000) text += "not a media file\n";
  for (const char* name : {"garbage.mp4", "garbage.mp3", "garbage.wav", "garbage.ogg", "garbage.flac"}) {
    write_file(dir / name, text);
  }
}

// What ffprobe reports about a file, as "section.key" → value ("format.format_name",
// "video.codec_name", "video.width", "video.nb_frames", "audio.codec_name", "tag.title"...). Empty when
// it fails.
inline std::map<std::string, std::string> ffprobe_facts(const std::filesystem::path& file) {
  std::mutex mutex;  // guards `lines`; taken alone
  std::vector<std::string> lines;
  const LineFn collect = [&](std::string_view piece) {
    std::lock_guard lock(mutex);
    lines.emplace_back(piece);
  };
  const auto ffprobe = find_tool(system_tools(), "ffprobe");
  if (!ffprobe) return {};
  const auto run = run_tool(*ffprobe,
                            {"-v", "error", "-show_entries",
                             "format=format_name,duration:format_tags:stream=codec_type,codec_name,width,height,nb_frames",
                             "-of", "default=nw=1", file.string()},
                            CancelFlag{}, collect, [](std::string_view) {});
  std::map<std::string, std::string> facts;
  if (!run || !run->success) return facts;
  std::string section = "format";
  for (const std::string& line : lines) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    if (key == "codec_name") {
      // codec_name comes before codec_type in ffprobe's order; remember it under the next type.
      facts["pending.codec_name"] = value;
      continue;
    }
    if (key == "codec_type") {
      section = value;
      facts[section + ".codec_name"] = facts["pending.codec_name"];
      continue;
    }
    if (key.starts_with("TAG:")) {
      facts["tag." + key.substr(4)] = value;
      continue;
    }
    if (key == "format_name" || key == "duration") section = "format";
    facts[section + "." + key] = value;
  }
  facts.erase("pending.codec_name");
  return facts;
}

}  // namespace kov::testing
