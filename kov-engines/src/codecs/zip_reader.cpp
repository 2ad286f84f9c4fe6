/*
 * Wraps a minizip unzip handle. open first checks that the path can be opened, then hands it to
 * minizip. for_each moves the handle's current entry from first to last and reads each entry's
 * name and attributes. read_entry reads whichever entry is current, so it belongs inside the visit
 * callback, before the handle moves on. Every minizip code becomes a CodecError through
 * zip_reader_error.
 */
#include "codecs/zip_reader.hpp"

#include <fcntl.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "kov/core/try.hpp"
#include "kov/engines/engine_error.hpp"
#include "kov/engines/unique_fd.hpp"

namespace kov::engines {
namespace {

constexpr unsigned kHostUnix = 3;
constexpr unsigned kHostMac = 19;

unzFile as_unz(void* h) { return static_cast<unzFile>(h); }

}  // namespace

bool ZipEntryInfo::is_link() const {
  // The host system sits in the high byte of "version made by"; only Unix and macOS hosts are
  // trusted to put mode bits in the upper 16 bits of the attributes, so 0120777 << 16 from host 3
  // is a link.
  const unsigned host = version_made_by >> 8;
  if (host != kHostUnix && host != kHostMac) return false;
  return ((external_attr >> 16) & S_IFMT) == S_IFLNK;
}

CodecError zip_reader_error(int code) {
  switch (code) {
    // errno is read at this moment, so this must be called right after the minizip call that
    // failed.
    case UNZ_ERRNO: return CodecError::io(errno_code(errno).message());
    case UNZ_PARAMERROR: return CodecError::corrupt("invalid zip parameter");
    case UNZ_BADZIPFILE: return CodecError::corrupt("invalid Zip archive");
    case UNZ_INTERNALERROR: return CodecError::corrupt("internal zip error");
    case UNZ_CRCERROR: return CodecError::corrupt("invalid checksum in the Zip archive");
    case UNZ_END_OF_LIST_OF_FILE: return CodecError::corrupt("no more entries in the Zip archive");
    default: return CodecError::corrupt("corrupt compressed data in the Zip archive");
  }
}

[[nodiscard]] std::expected<ZipReader, CodecError> ZipReader::open(const std::filesystem::path& archive) {
  // Opened first only to give the system's reason when it cannot be (minizip says nothing of it).
  if (!UniqueFd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC)).is_open())
    return std::unexpected(CodecError::io(errno_code(errno).message()));
  unzFile h = unzOpen64(archive.c_str());
  if (h == nullptr) return std::unexpected(zip_reader_error(UNZ_BADZIPFILE));
  return ZipReader(h);
}

ZipReader::~ZipReader() {
  if (handle_ != nullptr) unzClose(as_unz(handle_));
}

[[nodiscard]] std::expected<void, CodecError> ZipReader::for_each(const Visit& visit) {
  unzFile h = as_unz(handle_);
  int rc = unzGoToFirstFile(h);
  while (rc == UNZ_OK) {
    unz_file_info64 info{};
    // The first call learns the name's length, and the second reads the name into a buffer one
    // byte longer. The name is then taken by its length rather than up to a terminator, so it
    // stays exactly as stored.
    rc = unzGetCurrentFileInfo64(h, &info, nullptr, 0, nullptr, 0, nullptr, 0);
    if (rc != UNZ_OK) return std::unexpected(zip_reader_error(rc));
    std::vector<char> name(info.size_filename + 1);
    rc = unzGetCurrentFileInfo64(h, &info, name.data(), static_cast<uLong>(name.size()), nullptr, 0, nullptr, 0);
    if (rc != UNZ_OK) return std::unexpected(zip_reader_error(rc));
    ZipEntryInfo entry;
    entry.name.assign(name.data(), info.size_filename);
    entry.version_made_by = static_cast<std::uint16_t>(info.version);
    entry.external_attr = static_cast<std::uint32_t>(info.external_fa);
    // An error from visit ends the walk and is returned unchanged; false ends the walk with
    // success.
    auto more = KOV_TRY(visit(entry));
    if (!more) return {};
    rc = unzGoToNextFile(h);
  }
  // Reaching the end of the list is the only normal way out of the loop; any other code is an
  // error.
  if (rc != UNZ_END_OF_LIST_OF_FILE) return std::unexpected(zip_reader_error(rc));
  return {};
}

[[nodiscard]] std::expected<void, CodecError> ZipReader::read_entry(
    const std::function<std::expected<void, CodecError>(std::span<const char>)>& sink) {
  unzFile h = as_unz(handle_);
  int rc = unzOpenCurrentFile(h);
  if (rc != UNZ_OK) return std::unexpected(zip_reader_error(rc));
  std::vector<char> buffer(64 * 1024);
  std::expected<void, CodecError> result;
  for (;;) {
    const int n = unzReadCurrentFile(h, buffer.data(), static_cast<unsigned>(buffer.size()));
    if (n < 0) {
      result = std::unexpected(zip_reader_error(n));
      break;
    }
    if (n == 0) break;
    // Each piece holds at most 64 KiB and is valid only during the call; an error from the sink
    // stops the reading.
    result = sink(std::span<const char>(buffer.data(), static_cast<std::size_t>(n)));
    if (!result) break;
  }
  // The entry is closed even after a failure. Its close error, which is where minizip reports a
  // checksum mismatch, counts only when nothing failed earlier.
  rc = unzCloseCurrentFile(h);
  if (result && rc != UNZ_OK) result = std::unexpected(zip_reader_error(rc));
  return result;
}

}  // namespace kov::engines
