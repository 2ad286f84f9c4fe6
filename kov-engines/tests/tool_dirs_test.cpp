#include <gtest/gtest.h>
#include <unistd.h>

#include "kov/engines/tool_dirs.hpp"
#include "test_support.hpp"

namespace kov::engines {
namespace {

using test::ScopedEnv;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;

fs::path program_folder() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// Clears every variable the tool folders read, so each case states exactly what it sets.
struct ToolEnv {
  ScopedEnv tools{"KOV_TOOLS_DIR", std::nullopt};
  ScopedEnv local{"LOCALAPPDATA", std::nullopt};
  ScopedEnv home{"HOME", std::nullopt};
  ScopedEnv path{"PATH", std::nullopt};
};

TEST(ToolDirs, OnlyPathGivesProgramFoldersThenPathEntries) {
  ToolEnv clean;
  ScopedEnv path("PATH", "/a::/b");
  const ToolDirs d = tool_dirs(user_places(process_env));
  const std::vector<fs::path> expected = {program_folder() / "tools", program_folder(), "/a", "", "/b"};
  EXPECT_EQ(d.dirs, expected);
  EXPECT_FALSE(d.install_dir.has_value());
}

TEST(ToolDirs, EnvironmentOrderAndInstallFolder) {
  struct Case {
    std::optional<std::string> tools_dir, local, home, path;
    std::optional<fs::path> install;
    std::vector<fs::path> first;  // the entries before the program folders
    std::vector<fs::path> last;   // the entries after them
  };
  const Case cases[] = {
      {"/t", "/l", "/h", std::nullopt, fs::path("/l/KovConvert/tools"), {"/t"}, {"/l/KovConvert/tools"}},
      {std::nullopt,
       std::nullopt,
       "/h",
       "/p",
       fs::path("/h/.local/share/kov-convert/tools"),
       {},
       {"/h/.local/share/kov-convert/tools", "/p"}},
      {"", "", std::nullopt, "", fs::path("KovConvert/tools"), {""}, {"KovConvert/tools", ""}},
  };
  for (const auto& c : cases) {
    ToolEnv clean;
    ScopedEnv t("KOV_TOOLS_DIR", c.tools_dir);
    ScopedEnv l("LOCALAPPDATA", c.local);
    ScopedEnv h("HOME", c.home);
    ScopedEnv p("PATH", c.path);
    const ToolDirs d = tool_dirs(user_places(process_env));
    std::vector<fs::path> expected = c.first;
    expected.push_back(program_folder() / "tools");
    expected.push_back(program_folder());
    expected.insert(expected.end(), c.last.begin(), c.last.end());
    EXPECT_EQ(d.dirs, expected);
    EXPECT_EQ(d.install_dir, c.install);
  }
}

TEST(ToolDirs, ToolsDirEqualToProgramToolsStandsTwice) {
  ToolEnv clean;
  ScopedEnv t("KOV_TOOLS_DIR", (program_folder() / "tools").string());
  const ToolDirs d = tool_dirs(user_places(process_env));
  ASSERT_GE(d.dirs.size(), 2u);
  EXPECT_EQ(d.dirs[0], d.dirs[1]);
}

TEST(SplitSearchPath, ColonsAndEmptyEntries) {
  EXPECT_EQ(split_search_path(""), std::vector<fs::path>{""});
  EXPECT_EQ(split_search_path("/a"), std::vector<fs::path>{"/a"});
  EXPECT_EQ(split_search_path("/a:"), (std::vector<fs::path>{"/a", ""}));
  EXPECT_EQ(split_search_path(":/a"), (std::vector<fs::path>{"", "/a"}));
  EXPECT_EQ(split_search_path("/a b:\"/c\""), (std::vector<fs::path>{"/a b", "\"/c\""}));
}

class FindToolTest : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path first = tmp / "first";
  fs::path second = tmp / "second";
  ToolDirs dirs{{first, second}, std::nullopt};

  void SetUp() override {
    fs::create_directories(first);
    fs::create_directories(second);
  }
};

TEST_F(FindToolTest, FindsTheFirstExecutableFile) {
  EXPECT_EQ(find_tool(dirs, "ffmpeg"), std::nullopt);
  fs::create_directories(first / "ffmpeg");         // a folder of that name is no tool
  write_file(first / "vips", "#!/bin/sh\n", 0644);  // nor a file nobody may run
  write_file(second / "ffmpeg", "#!/bin/sh\n", 0755);
  write_file(second / "vips", "#!/bin/sh\n", 0755);
  EXPECT_EQ(find_tool(dirs, "ffmpeg"), second / "ffmpeg");
  EXPECT_EQ(find_tool(dirs, "vips"), second / "vips");
  write_file(first / "pandoc", "#!/bin/sh\n", 0700);
  write_file(second / "pandoc", "#!/bin/sh\n", 0755);
  EXPECT_EQ(find_tool(dirs, "pandoc"), first / "pandoc");
}

TEST_F(FindToolTest, FollowsLinksAndIgnoresDanglingOnes) {
  write_file(tmp / "real" / "typst", "#!/bin/sh\n", 0755);
  fs::create_symlink(tmp / "real" / "typst", first / "typst");
  fs::create_symlink(tmp / "nowhere", first / "ffprobe");
  EXPECT_EQ(find_tool(dirs, "typst"), first / "typst");
  EXPECT_EQ(find_tool(dirs, "ffprobe"), std::nullopt);
}

TEST_F(FindToolTest, EmptyEntryIsTheCurrentFolder) {
  write_file(tmp / "cwd" / "ffmpeg", "#!/bin/sh\n", 0755);
  const fs::path old = fs::current_path();
  fs::current_path(tmp / "cwd");
  const ToolDirs with_empty{{first, "", second}, std::nullopt};
  const auto found = find_tool(with_empty, "ffmpeg");
  fs::current_path(old);
  EXPECT_EQ(found, fs::path("ffmpeg"));
}

TEST_F(FindToolTest, PdfiumGivesItsFolder) {
  EXPECT_EQ(pdfium_library_name("pdfium"), "libpdfium.so");
  EXPECT_EQ(find_pdfium(dirs), std::nullopt);
  write_file(second / "libpdfium.so", "", 0644);
  EXPECT_EQ(find_pdfium(dirs), second);
  write_file(first / "libpdfium.so", "", 0644);
  EXPECT_EQ(find_pdfium(dirs), first);
}

}  // namespace
}  // namespace kov::engines
