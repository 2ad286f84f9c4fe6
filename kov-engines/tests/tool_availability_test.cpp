#include <gtest/gtest.h>

#include <set>

#include "kov/engines/tool_availability.hpp"
#include "test_support.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;

// A tool folder holding fake versions of exactly the named tools ("pdfium" is the library).
class ToolAvailabilityTest : public ::testing::Test {
 protected:
  TempDir tmp;

  EngineEnv env_with(const std::set<std::string>& tools, bool install_dir) {
    const fs::path dir = tmp / ("tools-" + std::to_string(next_++));
    fs::create_directories(dir);
    for (const auto& t : tools) {
      if (t == "pdfium") {
        write_file(dir / "libpdfium.so", "");
      } else {
        write_file(dir / t, "#!/bin/sh\n", 0755);
      }
    }
    EngineEnv env;
    env.tools.dirs = {dir};
    if (install_dir) {
      env.tools.install_dir = tmp / "install";
      env.tools.dirs.push_back(*env.tools.install_dir);
    }
    return env;
  }

 private:
  int next_ = 0;
};

TEST_F(ToolAvailabilityTest, NamesTheFirstMissingToolSomeFormatNeeds) {
  const std::set<std::string> all{"ffmpeg", "vips", "pdfium", "pandoc"};
  struct Case {
    const char* what;
    std::set<std::string> tools;
    bool install_dir;
    std::vector<Format> formats;
    Action action;
    std::optional<std::string> reason;
  };
  const std::vector<Case> cases = {
      {"pandoc installable on demand", {}, true, {Format::Docx}, act::Convert{Format::Txt}, std::nullopt},
      {"docx without pandoc", {}, false, {Format::Docx}, act::Convert{Format::Txt}, "Needs pandoc"},
      {"txt to docx without pandoc", {}, false, {Format::Txt}, act::Convert{Format::Docx}, "Needs pandoc"},
      {"speak txt needs nothing", {}, false, {Format::Txt}, act::Speak{}, std::nullopt},
      {"speak html needs pandoc", {}, false, {Format::Html}, act::Speak{"en"}, "Needs pandoc"},
      {"compress pdf needs nothing", {}, false, {Format::Pdf}, act::Compress{}, std::nullopt},
      {"share pdf needs PDFium", {}, false, {Format::Pdf}, act::CompressForSharing{}, "Needs PDFium"},
      {"pdf to jpg needs PDFium", {"ffmpeg", "vips"}, false, {Format::Pdf}, act::Convert{Format::Jpg}, "Needs PDFium"},
      {"pdf to jpg with PDFium", {"pdfium"}, false, {Format::Pdf}, act::Convert{Format::Jpg}, std::nullopt},
      {"transcribe pdf needs nothing", {}, false, {Format::Pdf}, act::Transcribe{}, std::nullopt},
      {"mixed, ffmpeg missing", {"vips", "pdfium"}, false, {Format::Mp4, Format::Pdf}, act::Compress{}, "Needs ffmpeg"},
      {"mixed, PDFium missing", {"ffmpeg"}, false, {Format::Mp4, Format::Pdf}, act::Compress{}, std::nullopt},
      {"transcribe mp3", {"vips", "pdfium", "pandoc"}, false, {Format::Mp3}, act::Transcribe{}, "Needs ffmpeg"},
      {"image to bmp, both missing", {}, false, {Format::Png}, act::Convert{Format::Bmp}, "Needs ffmpeg"},
      {"image to bmp, vips missing", {"ffmpeg"}, false, {Format::Png}, act::Convert{Format::Bmp}, "Needs libvips"},
      {"image to png needs vips only", {"vips"}, false, {Format::Heic}, act::Convert{Format::Png}, std::nullopt},
      {"crop image without vips", {"ffmpeg"}, false, {Format::Jpg}, act::Crop{}, "Needs libvips"},
      {"order beats item order", {}, false, {Format::Docx, Format::Jpg, Format::Wav}, act::Compress{}, "Needs ffmpeg"},
      {"zip needs nothing", {}, false, {Format::Mp4, Format::Docx}, act::Zip{}, std::nullopt},
      {"zip of unknown items", {}, false, {}, act::Zip{}, std::nullopt},
      {"add background needs nothing", {}, false, {Format::Jpg}, act::AddBackground{}, std::nullopt},
      {"no formats", {}, false, {}, act::Compress{}, std::nullopt},
      {"everything present",
       all,
       false,
       {Format::Png, Format::Pdf, Format::Doc, Format::Mkv},
       act::Convert{Format::Bmp},
       std::nullopt},
  };
  for (const auto& c : cases) {
    const EngineEnv env = env_with(c.tools, c.install_dir);
    EXPECT_EQ(missing_tool_reason(env, c.formats, c.action), c.reason) << c.what;
  }
}

TEST_F(ToolAvailabilityTest, SeesToolsAddedWhileRunning) {
  const EngineEnv env = env_with({}, false);
  const std::vector<Format> video{Format::Mov};
  const Action compress{act::Compress{}};
  EXPECT_EQ(missing_tool_reason(env, video, compress), "Needs ffmpeg");
  write_file(env.tools.dirs.front() / "ffmpeg", "#!/bin/sh\n", 0755);
  EXPECT_EQ(missing_tool_reason(env, video, compress), std::nullopt);
}

TEST_F(ToolAvailabilityTest, OnlyRealExecutablesCount) {
  const EngineEnv env = env_with({}, false);
  fs::create_directories(env.tools.dirs.front() / "ffmpeg");         // a folder
  write_file(env.tools.dirs.front() / "vips", "#!/bin/sh\n", 0644);  // not executable
  const std::vector<Format> formats{Format::Wav, Format::Png};
  const Action convert{act::Convert{Format::Bmp}};
  EXPECT_EQ(missing_tool_reason(env, formats, convert), "Needs ffmpeg");
}

}  // namespace
}  // namespace kov::engines
