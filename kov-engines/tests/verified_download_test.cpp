/*
 * Tests for the digest text helpers and for download_verified, which fetches a URL from a local
 * test server into a partial file beside the destination and checks the body's SHA-256 against
 * expected hex text. The tests require that the destination changes only when the digest matches,
 * and that no partial file remains afterwards. Each DownloadTest case gets its own server,
 * temporary folder and cancel flag, and dest and part name the two files the checks inspect. Cases
 * cover success, an empty body, mismatch and HTTP failures, cancellation before and during
 * streaming, a symlink at the partial name, the partial file's mode, and an error from the
 * operating system.
 */
#include "kov/engines/verified_download.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>

#include "test_digest.hpp"
#include "test_http_server.hpp"
#include "test_support.hpp"

namespace kov::engines {
namespace {

namespace fs = std::filesystem;
using test::body_route;
using test::paced_route;
using test::TempDir;
using test::TestHttpServer;

TEST(DigestText, HexLower) {
  struct Case {
    std::vector<unsigned char> bytes;
    std::string text;
  };
  // Each byte must become exactly two lowercase digits, with a zero kept in front (0x0A gives
  // "0a"), and no bytes must give empty text.
  const std::vector<Case> cases = {{{}, ""}, {{0x0A}, "0a"}, {{0x00, 0xFF, 0xAB, 0x10}, "00ffab10"}};
  for (const auto& c : cases) EXPECT_EQ(hex_lower(c.bytes), c.text);
}

TEST(DigestText, AsciiCaseInsensitiveEqualFoldsOnlyAToZ) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  // In ASCII, "@" and "`", like "[" and "{", differ only in the 0x20 bit, the same bit that
  // separates cases, so a fold that just sets that bit would wrongly call them equal.
  const std::vector<Case> cases = {
      {"abcdef09", "ABCDEF09", true},
      {"", "", true},
      {"@[", "`{", false},              // neighbours of A-Z are not letters
      {"\xC3\x89", "\xC3\xA9", false},  // non-ASCII letters are not folded
      {"abc", "abd", false},
      {"abc", "abc ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ascii_case_insensitive_equal(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(DigestText, PartialDownloadPathReplacesTheLastExtension) {
  // Only the final extension gives way to ".part", so "a.tar.gz" keeps ".tar". A name with no
  // extension gains one, and std::filesystem treats ".hidden" as a stem with no extension.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/x/pandoc.zip", "/x/pandoc.part"},
      {"/x/pandoc", "/x/pandoc.part"},
      {"/x/a.tar.gz", "/x/a.tar.part"},
      {"/x/.hidden", "/x/.hidden.part"},
  };
  for (const auto& [dest, part] : cases) EXPECT_EQ(partial_download_path(dest), fs::path(part));
}

// part is what partial_download_path gives for dest (pandoc.zip becomes pandoc.part), so the
// checks look where the download writes.
class DownloadTest : public ::testing::Test {
 protected:
  TestHttpServer server;
  TempDir dir;
  fs::path dest = dir / "pandoc.zip";
  fs::path part = dir / "pandoc.part";
  CancelFlag cancel;
};

TEST_F(DownloadTest, MatchingBodyReplacesDestAndLeavesNoPartialFile) {
  // 1 MiB plus 3 bytes in 70,000-byte chunks makes 15 chunks, the last holding 68,579 bytes, so
  // the body ends on an uneven chunk; the existing "older" file proves it is replaced.
  const std::string body = test::noise(1024 * 1024 + 3);
  server.route("/a.zip", paced_route(body, 70'000, std::chrono::milliseconds(0)));
  test::write_file(dest, "older");
  auto upper = test::sha256_hex(body);
  // The expected digest is upper-cased, so the comparison must ignore ASCII case.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  auto r = download_verified(server.url("/a.zip"), upper, dest, cancel);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(test::read_file(dest) == body);
  EXPECT_FALSE(fs::exists(part));
}

TEST_F(DownloadTest, EmptyBodyIsAValidDownload) {
  server.route("/empty", body_route(""));
  auto r = download_verified(server.url("/empty"), test::sha256_hex(""), dest, cancel);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(fs::exists(dest));
  EXPECT_EQ(fs::file_size(dest), 0u);
}

TEST_F(DownloadTest, FailuresLeaveDestAsItWasAndNoPartialFile) {
  const std::string body = "archive bytes";
  const std::string sum = test::sha256_hex(body);
  server.route("/a.zip", body_route(body));
  struct Case {
    std::string name;
    std::string path;
    std::string sha;
    std::string error;
  };
  // Blanks are not trimmed, and a 63-character prefix of the 64-character digest must fail too; a
  // missing route fails with the status in the text.
  const std::vector<Case> cases = {
      {"wrong digest", "/a.zip", test::sha256_hex("other"), "checksum mismatch"},
      {"leading blank", "/a.zip", " " + sum.substr(1), "checksum mismatch"},
      {"trailing blank", "/a.zip", sum + " ", "checksum mismatch"},
      {"short digest", "/a.zip", sum.substr(0, 63), "checksum mismatch"},
      {"missing file", "/none.zip", sum, "http status: 404"},
  };
  // dest is written once before the loop, so every later case also checks that no earlier failure
  // touched it.
  test::write_file(dest, "older");
  for (const auto& c : cases) {
    auto r = download_verified(server.url(c.path), c.sha, dest, cancel);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), EngineError::failed(c.error)) << c.name;
    EXPECT_EQ(test::read_file(dest), "older") << c.name;
    EXPECT_FALSE(fs::exists(part)) << c.name;
  }
}

TEST_F(DownloadTest, ACancelAlreadySetSendsNothing) {
  server.route("/a.zip", body_route("data"));
  // The flag is set before the call, and the zero hit count shows cancellation is checked before
  // any request is sent.
  cancel.set();
  auto r = download_verified(server.url("/a.zip"), test::sha256_hex("data"), dest, cancel);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_cancelled());
  EXPECT_EQ(server.hits("/a.zip"), 0);
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_FALSE(fs::exists(part));
}

TEST_F(DownloadTest, CancelWhileStreamingStopsAndCleansUp) {
  const std::string body = test::noise(2 * 1024 * 1024);
  // The copy must share its state with cancel: the route sets it after sending a chunk, and the
  // download has to notice mid-stream among the 32 chunks of 64 KiB.
  CancelFlag flag = cancel;
  server.route("/slow.zip",
               paced_route(body, 64 * 1024, std::chrono::milliseconds(5), [flag](std::size_t) { flag.set(); }));
  auto r = download_verified(server.url("/slow.zip"), test::sha256_hex(body), dest, cancel);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_cancelled());
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_FALSE(fs::exists(part));
}

TEST_F(DownloadTest, PlantedLinkAtThePartialNameIsNotFollowed) {
  const fs::path victim = dir / "victim.txt";
  test::write_file(victim, "keep me");
  // A symlink to another file already sits at the partial name; the download must replace it
  // rather than write through it, so victim.txt keeps its text.
  fs::create_symlink(victim, part);
  server.route("/a.zip", body_route("payload"));

  auto r = download_verified(server.url("/a.zip"), test::sha256_hex("payload"), dest, cancel);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(test::read_file(victim), "keep me");
  EXPECT_EQ(test::read_file(dest), "payload");
  EXPECT_FALSE(fs::is_symlink(dest));
  // symlink_status looks at the link itself, so this proves that even a dangling link is gone from
  // the partial name.
  EXPECT_FALSE(fs::exists(fs::symlink_status(part)));
}

TEST_F(DownloadTest, PartialFileIsPrivateWhileWriting) {
  mode_t seen = 0;
  const fs::path watched = part;
  server.route("/a.zip", paced_route(test::noise(300'000), 100'000, std::chrono::milliseconds(20),
                                     [&seen, watched](std::size_t sent) {
                                       struct stat st {};
                                       // lstat does not follow links, so S_ISREG below proves a
                                       // real file with mode 0600, not a link to one.
                                       if (sent == 200'000 && ::lstat(watched.c_str(), &st) == 0) {
                                         seen = st.st_mode;
                                       }
                                     }));
  // The test relies on noise returning the same bytes for the same length, since this digest must
  // match the body the server sends.
  auto r = download_verified(server.url("/a.zip"), test::sha256_hex(test::noise(300'000)), dest, cancel);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(S_ISREG(seen));
  EXPECT_EQ(seen & 0777, 0600u);
}

TEST_F(DownloadTest, UnwritableDestinationFolderFailsWithTheSystemText) {
  server.route("/a.zip", body_route("x"));
  // The destination's folder does not exist; the error must be Failed and carry the system's own
  // ENOENT message text.
  auto r = download_verified(server.url("/a.zip"), test::sha256_hex("x"), dir / "missing" / "a.zip", cancel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, EngineError::Kind::Failed);
  EXPECT_EQ(r.error().text, std::error_code(ENOENT, std::system_category()).message());
}

}  // namespace
}  // namespace kov::engines
