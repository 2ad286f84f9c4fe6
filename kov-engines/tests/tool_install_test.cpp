#include "tools/tool_install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "test_digest.hpp"
#include "test_http_server.hpp"
#include "test_support.hpp"
#include "zip_fixture.hpp"

namespace kov::engines {
namespace {

namespace fs = std::filesystem;
using test::body_route;
using test::file_entry;
using test::FixtureEntry;
using test::link_entry;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class ToolInstallTest : public ::testing::Test {
 protected:
  test::TestHttpServer server;
  test::TempDir dir;
  fs::path install = dir / "share" / "tools";
  ToolDirs dirs{{dir / "empty", dir / "share" / "tools"}, dir / "share" / "tools"};
  test::ScopedEnv manifest_env{"KOV_TOOLS_MANIFEST", server.url("/manifest.json")};
  CancelFlag cancel;

  std::string archive_bytes(const std::vector<FixtureEntry>& entries) {
    const fs::path zip = dir / "fixtures" / "a.zip";
    test::write_zip(zip, entries);
    std::string bytes = test::read_file(zip);
    fs::remove(zip);
    return bytes;
  }

  // Serves the archive at /pandoc.zip and a manifest that names it with its digest.
  void publish_pandoc(const std::string& bytes, const std::string& sha = {}) {
    server.route("/pandoc.zip", body_route(bytes));
    const std::string sum = sha.empty() ? test::sha256_hex(bytes) : sha;
    server.route("/manifest.json", body_route(R"({"pandoc": {"url": ")" + server.url("/pandoc.zip") +
                                              R"(", "sha256": ")" + sum + R"("}})"));
  }

  // Nothing of the download survives in the install folder, whatever happened.
  void expect_no_leftovers() {
    for (const char* name : {"pandoc.zip", "pandoc.part", "pandoc.tmp"}) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(install / name))) << name;
    }
  }
};

TEST_F(ToolInstallTest, InstallsTheProgramAndLibrariesFlat) {
  publish_pandoc(archive_bytes({
      file_entry("pandoc-3/", ""),
      file_entry("pandoc-3/bin/Pandoc", "#!program"),
      file_entry("pandoc-3/lib/libZ.so.1", "zlib"),
      link_entry("pandoc-3/lib/libZ.so", "libZ.so.1"),
      file_entry("README.txt", "read me"),
      file_entry("pandoc-3/share/pandoc.1", "manual"),
  }));
  // A link planted at a temporary name must not redirect the write.
  fs::create_directories(install);
  test::write_file(dir / "victim", "keep");
  fs::create_symlink(dir / "victim", install / "pandoc.tmp");

  auto path = ensure_tool(dirs, "pandoc", cancel);
  ASSERT_TRUE(path) << path.error().display();
  EXPECT_EQ(*path, install / "pandoc");
  EXPECT_EQ(test::read_file(install / "pandoc"), "#!program");
  EXPECT_EQ(mode_of(install / "pandoc"), 0755u);
  EXPECT_EQ(test::read_file(install / "libZ.so.1"), "zlib");
  EXPECT_EQ(mode_of(install / "libZ.so.1"), 0644u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(install / "libZ.so")));
  EXPECT_FALSE(fs::exists(install / "README.txt"));
  EXPECT_FALSE(fs::exists(install / "pandoc.1"));
  EXPECT_FALSE(fs::exists(install / "Pandoc"));
  EXPECT_EQ(test::read_file(dir / "victim"), "keep");
  expect_no_leftovers();

  // Installed tools are found by the lookup from now on, without the network.
  EXPECT_EQ(find_tool(dirs, "pandoc"), install / "pandoc");
  auto again = ensure_tool(dirs, "pandoc", cancel);
  ASSERT_TRUE(again);
  EXPECT_EQ(server.hits("/manifest.json"), 1);
  EXPECT_EQ(server.hits("/pandoc.zip"), 1);
}

TEST_F(ToolInstallTest, FailuresAreReportedAsDownloadsOfTheTool) {
  const std::string good = archive_bytes({file_entry("pandoc", "p")});
  struct Case {
    std::string name;
    std::string manifest;  // "" means: serve none (404)
    std::string archive;   // "" means: serve none (404)
    std::string text;      // the Failed text, or a prefix ending in "…"
  };
  const std::string url = server.url("/pandoc.zip");
  const std::string sum = test::sha256_hex(good);
  const std::vector<Case> cases = {
      {"checksum mismatch", R"({"pandoc": [")" + url + R"(", ")" + test::sha256_hex("x") + R"("]})", good,
       "couldn't download pandoc (checksum mismatch)"},
      {"archive missing", R"({"pandoc": [")" + url + R"(", ")" + sum + R"("]})", "",
       "couldn't download pandoc (http status: 404)"},
      {"manifest missing", "", good, "couldn't download pandoc (http status: 404)"},
      {"not in the manifest", R"({"Pandoc": [")" + url + R"(", ")" + sum + R"("]})", good,
       "couldn't download pandoc (pandoc is not in the manifest)"},
      {"duplicate member",
       R"({"pandoc": {"url": ")" + url + R"(", "url": ")" + url + R"(", "sha256": ")" + sum + R"("}})", good,
       "couldn't download pandoc (json: duplicate field `url`…"},
      {"trailing bytes", R"({"pandoc": [")" + url + R"(", ")" + sum + R"("]} ])", good,
       "couldn't download pandoc (json: [json.exception.parse_error…"},
      {"not a zip archive", R"({"pandoc": [")" + url + R"(", ")" + test::sha256_hex("junk") + R"("]})", "junk",
       "couldn't download pandoc (invalid Zip archive)"},
  };
  for (const auto& c : cases) {
    server.route("/manifest.json", c.manifest.empty() ? body_route("", 404) : body_route(c.manifest));
    server.route("/pandoc.zip", c.archive.empty() ? body_route("", 404) : body_route(c.archive));
    auto r = ensure_tool(dirs, "pandoc", cancel);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, EngineError::Kind::Failed) << c.name;
    if (c.text.ends_with("…")) {
      const std::string prefix = c.text.substr(0, c.text.size() - std::string("…").size());
      EXPECT_EQ(r.error().text.rfind(prefix, 0), 0u) << c.name << ": " << r.error().text;
    } else {
      EXPECT_EQ(r.error().text, c.text) << c.name;
    }
    EXPECT_FALSE(fs::exists(install / "pandoc")) << c.name;
    expect_no_leftovers();
  }
}

TEST_F(ToolInstallTest, CancelledDownloadInstallsNothing) {
  publish_pandoc(archive_bytes({file_entry("pandoc", "p")}));
  cancel.set();
  auto r = ensure_tool(dirs, "pandoc", cancel);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_cancelled());
  EXPECT_FALSE(fs::exists(install / "pandoc"));
  expect_no_leftovers();
}

TEST_F(ToolInstallTest, ArchiveWithoutTheProgramKeepsItsLibrariesOnly) {
  publish_pandoc(archive_bytes({file_entry("lib/libpandoc.so.3", "lib"), file_entry("bin/typst", "other tool")}));
  auto r = ensure_tool(dirs, "pandoc", cancel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), EngineError::failed("couldn't download pandoc (pandoc missing from the download)"));
  EXPECT_EQ(test::read_file(install / "libpandoc.so.3"), "lib");
  EXPECT_FALSE(fs::exists(install / "typst"));
  expect_no_leftovers();
}

TEST_F(ToolInstallTest, UnsafeAndNamelessEntriesAreSkipped) {
  publish_pandoc(archive_bytes({
      file_entry("../pandoc", "escaped"),
      file_entry("x/../../libevil.so", "escaped"),
      file_entry("/pandoc", "absolute"),
      file_entry("bin/..", "no name"),
      link_entry("pandoc", "/bin/sh"),
  }));
  auto r = ensure_tool(dirs, "pandoc", cancel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), EngineError::failed("couldn't download pandoc (pandoc missing from the download)"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(install / "pandoc")));
  EXPECT_FALSE(fs::exists(install / "libevil.so"));
  EXPECT_FALSE(fs::exists(dir / "share" / "pandoc"));
  EXPECT_FALSE(fs::exists(dir / "share" / "libevil.so"));

  // A ".." that only undoes a folder of its own is fine, and the program's letter case does not matter.
  publish_pandoc(archive_bytes({file_entry("a/../bin/PANDOC", "ok")}));
  auto ok = ensure_tool(dirs, "pandoc", cancel);
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(test::read_file(install / "pandoc"), "ok");
}

TEST_F(ToolInstallTest, ProgramIsPlacedOnlyAfterEveryOtherEntrySucceeded) {
  // The program comes first; a later library is corrupt, so nothing may look installed.
  std::string bytes = archive_bytes({file_entry("pandoc", "program"), file_entry("libbroken.so", test::noise(5000))});
  const auto second = bytes.find("PK\x03\x04", 4);
  ASSERT_NE(second, std::string::npos);
  bytes[second + 30 + std::string("libbroken.so").size() + 100] ^= 0x55;
  publish_pandoc(bytes);

  auto r = ensure_tool(dirs, "pandoc", cancel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, EngineError::Kind::Failed);
  EXPECT_EQ(r.error().text.rfind("couldn't download pandoc (", 0), 0u) << r.error().text;
  EXPECT_FALSE(fs::exists(install / "pandoc"));
  EXPECT_FALSE(fs::exists(install / "libbroken.so"));
  EXPECT_FALSE(fs::exists(install / "libbroken.so.tmp"));
  expect_no_leftovers();
}

TEST_F(ToolInstallTest, ToolsThatCannotBeInstalledAreNotFoundWithoutTheNetwork) {
  publish_pandoc(archive_bytes({file_entry("pandoc", "p")}));
  auto ffmpeg = ensure_tool(dirs, "ffmpeg", cancel);
  ASSERT_FALSE(ffmpeg);
  EXPECT_EQ(ffmpeg.error(), EngineError::not_found("ffmpeg"));

  ToolDirs no_install{{dir / "empty"}, std::nullopt};
  auto pandoc = ensure_tool(no_install, "pandoc", cancel);
  ASSERT_FALSE(pandoc);
  EXPECT_EQ(pandoc.error(), EngineError::not_found("pandoc"));
  EXPECT_EQ(server.hits("/manifest.json"), 0);
}

TEST_F(ToolInstallTest, ToolAlreadyInAToolFolderIsUsedAsIs) {
  test::write_file(dir / "empty" / "typst", "#!", 0755);
  auto r = ensure_tool(dirs, "typst", cancel);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, dir / "empty" / "typst");
  EXPECT_EQ(server.hits("/manifest.json"), 0);
}

TEST_F(ToolInstallTest, TwoWorkersShareOneInstallation) {
  const std::string bytes = archive_bytes({file_entry("pandoc", test::noise(400'000))});
  server.route("/pandoc.zip", test::paced_route(bytes, 50'000, std::chrono::milliseconds(10)));
  server.route("/manifest.json", body_route(R"({"pandoc": [")" + server.url("/pandoc.zip") + R"(", ")" +
                                            test::sha256_hex(bytes) + R"("]})"));

  std::expected<fs::path, EngineError> a = std::unexpected(EngineError::cancelled());
  std::expected<fs::path, EngineError> b = std::unexpected(EngineError::cancelled());
  std::thread ta([&] { a = ensure_tool(dirs, "pandoc", cancel); });
  std::thread tb([&] { b = ensure_tool(dirs, "pandoc", cancel); });
  ta.join();
  tb.join();
  ASSERT_TRUE(a) << a.error().display();
  ASSERT_TRUE(b) << b.error().display();
  EXPECT_EQ(*a, install / "pandoc");
  EXPECT_EQ(*b, install / "pandoc");
  EXPECT_EQ(server.hits("/manifest.json"), 1);
  EXPECT_EQ(server.hits("/pandoc.zip"), 1);
}

}  // namespace
}  // namespace kov::engines
