/*
 * Downloads a URL to a partial file beside the destination while hashing it with SHA-256, and
 * moves it onto the destination only when the digest matches the expected hex text.
 * download_verified opens the body through http_agent, create_partial makes the partial file, and
 * stream_to copies and hashes it chunk by chunk. Then the file is closed and renamed. Any failure
 * after the partial file exists deletes it.
 */
#include "kov/engines/verified_download.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "base/file_writer.hpp"
#include "kov/core/try.hpp"
#include "kov/engines/download_server.hpp"
#include "kov/engines/http_agent.hpp"
#include "net/sha256.hpp"

namespace kov::engines {
namespace {

// One buffer of 65536 bytes is allocated per download and reused for every read.
constexpr std::size_t kChunk = 64 * 1024;

// The partial file is made fresh and exclusively, never through an existing name or link, so
// nothing planted under that name can redirect the write.
[[nodiscard]] std::expected<FileWriter, std::error_code> create_partial(const std::filesystem::path& part) {
  // A stale partial file goes first; whatever cannot be removed makes the create fail.
  (void)::unlink(part.c_str());
  return FileWriter::create_private(part, FileWriter::Existing::Fail);
}

[[nodiscard]] std::expected<void, EngineError> stream_to(HttpBodyReader& body, FileWriter& file,
                                                         std::string_view sha256, const CancelFlag& cancel) {
  Sha256 digest;
  if (!digest.ok()) return std::unexpected(EngineError::failed("SHA-256 is not available"));
  std::vector<char> buffer(kChunk);
  for (;;) {
    // Checked before each read, so a cancel takes effect within one chunk.
    if (cancel.is_set()) return std::unexpected(EngineError::cancelled());
    const std::size_t n = KOV_TRY(body.read(buffer));
    // A read of zero bytes marks the end of the body.
    if (n == 0) break;
    const std::span<const char> piece(buffer.data(), n);
    digest.update(piece);
    KOV_TRY(file.write(std::string_view(piece.data(), piece.size())));
  }
  const auto sum = digest.finish();
  const std::string text = hex_lower(sum);
  // The bytes are already on disk under the partial name; on a mismatch download_verified deletes
  // them.
  if (!ascii_case_insensitive_equal(text, sha256)) return std::unexpected(EngineError::failed("checksum mismatch"));
  return {};
}

}  // namespace

// High nibble first, so byte 0xA5 becomes "a5" and a 32-byte digest becomes 64 characters.
std::string hex_lower(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

bool ascii_case_insensitive_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Only A-Z are folded, so an expected digest written in uppercase hex still matches.
  auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// Only the last extension is replaced: "tool.tar.gz" gives "tool.tar.part" and "tool" gives
// "tool.part".
std::filesystem::path partial_download_path(const std::filesystem::path& dest) {
  std::filesystem::path part = dest;
  part.replace_extension("part");
  return part;
}

[[nodiscard]] std::expected<void, EngineError> download_verified(std::string_view url, std::string_view sha256,
                                                                 const std::filesystem::path& dest,
                                                                 const CancelFlag& cancel, const HttpLimits& limits) {
  const std::filesystem::path part = partial_download_path(dest);

  HttpRequest request;
  request.url = std::string(url);
  request.limits = limits;
  request.peer = std::string(kDownloadServerName);
  request.cancel = cancel;
  auto body = KOV_TRY(http_agent().open(request, kDownloadBodyLimit));

  auto file = KOV_TRY(create_partial(part));
  auto result = stream_to(body, file, sha256, cancel);
  // A close error is reported only when streaming succeeded, so the first failure is the one
  // returned.
  if (auto closed = file.close(); !closed && result) result = std::unexpected(failed_from(closed.error()));
  if (result && std::rename(part.c_str(), dest.c_str()) != 0) result = std::unexpected(failed_from_errno(errno));
  // Reached only after the partial file was created, so it never removes anything the create did
  // not make.
  if (!result) ::unlink(part.c_str());
  return result;
}

}  // namespace kov::engines
