#pragma once
// What the editor's tests share: a private temporary folder per test (the engines' environment
// names it as the temporary folder, so the editor's scratch folder lands there too), the tools of this machine plus the
// repository's PDFium, and source files made at test time with vips, exiftool and ffmpeg.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kov/engines/engine_env.hpp"
#include "kov/engines/engine_types.hpp"
#include "kov/engines/tool_dirs.hpp"
#include "kov/engines/tool_run.hpp"
#include "kov/engines/work_dir.hpp"

namespace kov::test {

namespace fs = std::filesystem;

inline engines::ToolDirs machine_tools() {
  const char* path = std::getenv("PATH");
  auto dirs = engines::split_search_path(path != nullptr ? path : "/usr/bin:/bin");
  const char* source = std::getenv("KOV_SOURCE_DIR");
  dirs.push_back(fs::path(source != nullptr ? source : ".") / ".tools");  // libpdfium.so
  return engines::ToolDirs{std::move(dirs), std::nullopt};
}

// Runs a tool of this machine; the test fails when it does not succeed.
inline ::testing::AssertionResult run(const std::string& tool, const std::vector<std::string>& args) {
  const auto program = engines::find_tool(machine_tools(), tool);
  if (!program) return ::testing::AssertionFailure() << tool << " is not installed";
  const auto done = engines::require_success(engines::run_tool({.program = *program, .args = args}));
  if (!done) return ::testing::AssertionFailure() << tool << ": " << done.error().display();
  return ::testing::AssertionSuccess();
}

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::uint8_t> read_bytes(const fs::path& p) {
  const std::string s = read_text(p);
  return {s.begin(), s.end()};
}

inline void write_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

inline std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.insert(e.path().filename().string());
  return names;
}

// What the editor left in a scratch folder: its names but the folder's own process mark.
inline std::set<std::string> left_in(const fs::path& scratch) {
  std::set<std::string> names = names_in(scratch);
  names.erase(std::string(engines::kPrivateFolderMarkName));
  return names;
}

// Width and height from a PNG's header.
inline std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(const std::vector<std::uint8_t>& b) {
  static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (b.size() < 24 || !std::equal(kSignature, kSignature + 8, b.begin())) return std::nullopt;
  const auto be32 = [&](std::size_t at) {
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) |
           std::uint32_t(b[at + 3]);
  };
  return std::pair{be32(16), be32(20)};
}

// A one-page PDF whose page measures width x height points.
inline fs::path make_pdf(const fs::path& path, double width, double height) {
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  const auto object = [&](const std::string& body) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
  };
  object("<< /Type /Catalog /Pages 2 0 R >>");
  object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(width) + " " + std::to_string(height) +
         "] >>");
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t at : offsets) {
    const std::string n = std::to_string(at);
    pdf += std::string(10 - n.size(), '0') + n + " 00000 n \n";
  }
  pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  write_text(path, pdf);
  return path;
}

// An image of this size in the format the name's extension says (vips writes it).
inline fs::path make_image(const fs::path& path, int width, int height) {
  EXPECT_TRUE(run("vips", {"black", path.string(), std::to_string(width), std::to_string(height), "--bands", "3"}));
  return path;
}

// A JPEG stored width x height with EXIF orientation 6 (shown turned by a quarter).
inline fs::path make_sideways_jpeg(const fs::path& path, int width, int height) {
  make_image(path, width, height);
  EXPECT_TRUE(run("exiftool", {"-q", "-overwrite_original", "-n", "-Orientation=6", path.string()}));
  return path;
}

// A test-pattern video of this size and length.
inline fs::path make_video(const fs::path& path, int width, int height, double seconds) {
  EXPECT_TRUE(run("ffmpeg", {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                             "testsrc=s=" + std::to_string(width) + "x" + std::to_string(height) +
                                 ":r=25:d=" + std::to_string(seconds),
                             "-pix_fmt", "yuv420p", path.string()}));
  return path;
}

// Every test gets its own temporary folder, the temporary folder of its engines' environment.
class EditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kov-editor-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    tmp_ = root_ / "tmp";
    fs::create_directories(tmp_);
    files_ = root_ / "files";
    fs::create_directories(files_);
    env_ = engines::EngineEnv{machine_tools(), root_ / "Downloads", tmp_};
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // The editor's scratch folder of this process in the test's temporary folder.
  fs::path scratch() const { return tmp_ / ("kov-editor-" + std::to_string(::getpid())); }

  fs::path root_, tmp_, files_;
  engines::EngineEnv env_;
};

}  // namespace kov::test
