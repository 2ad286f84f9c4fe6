#pragma once
// Stand-in ffmpeg and ffprobe programs for the media tests: shell scripts in a private tool folder
// that record every argument list they get and answer as the test script says, so that encoder
// fallbacks and odd logs can be tested without a special ffmpeg build.

#include <filesystem>
#include <string>
#include <vector>

#include "kov/engines/tool_dirs.hpp"
#include "test_support.hpp"

namespace kov::testing {

class FakeTools {
 public:
  // A tool folder holding only what the test puts there.
  ToolDirs dirs() const { return ToolDirs{{dir_.path()}, std::nullopt}; }
  const std::filesystem::path& path() const { return dir_.path(); }

  // Installs `name` as a script. "$*" is appended to <name>.calls first (one line per run), and
  // "$last" holds the final argument (ffmpeg's output). A run that probes a hardware encoder
  // (a lavfi "color=black" source) always fails, as it does on a machine without a GPU.
  std::filesystem::path install(const std::string& name, const std::string& body) const {
    const std::filesystem::path p = dir_ / name;
    const std::string calls = (dir_ / (name + ".calls")).string();
    return write_script(p,
                        "echo \"$*\" >> '" + calls + "'\n"
                        "for last; do :; done\n"
                        "case \"$*\" in *color=black*) echo \"Unknown encoder\" >&2; exit 1;; esac\n" +
                            body + "\n");
  }

  // The real program from the system, linked into the folder.
  void link_real(const std::string& name) const {
    std::filesystem::create_symlink(std::filesystem::path("/usr/bin") / name, dir_ / name);
  }

  // Every argument list `name` was run with, in order.
  std::vector<std::string> calls(const std::string& name) const {
    std::vector<std::string> out;
    const std::string text = read_file(dir_ / (name + ".calls"));
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      out.push_back(text.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return out;
  }

 private:
  TempDir dir_;
};

}  // namespace kov::testing
