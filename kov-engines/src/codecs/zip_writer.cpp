/*
 * Writes a zip archive through minizip onto a descriptor this code owns. FdStream and the fd_*
 * callbacks are minizip's I/O, and they record errno in the stream so that errors carry the
 * system's reason. Impl holds the minizip handle, the stream, and the file's device and inode.
 * open sets these up through start. Each add_* call opens one entry, writes its bytes and closes
 * it, so entries go in one after another. finish writes the central directory and closes the file;
 * without it the destructor only abandons the archive.
 */
#include "codecs/zip_writer.hpp"

#include <fcntl.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "kov/core/try.hpp"
#include "kov/engines/engine_error.hpp"

namespace kov::engines {
namespace {

// The archive's file as minizip sees it: a plain descriptor, so errors keep their errno and the
// file is opened without following links.
struct FdStream {
  UniqueFd fd;
  // The errno of a failed call; any nonzero value makes fd_error report the stream as failed and
  // gives zip_error_text its text.
  int error = 0;
};

// The descriptor is already open, so opening just returns the FdStream passed as opaque, which
// minizip then hands back as `stream`.
voidpf fd_open(voidpf opaque, const void*, int) { return opaque; }

uLong fd_read(voidpf, voidpf stream, void* buf, uLong size) {
  auto* s = static_cast<FdStream*>(stream);
  // A failed read reports 0 bytes and keeps its errno in the stream.
  const ssize_t n = ::read(s->fd.get(), buf, size);
  if (n < 0) {
    s->error = errno;
    return 0;
  }
  return static_cast<uLong>(n);
}

uLong fd_write(voidpf, voidpf stream, const void* buf, uLong size) {
  auto* s = static_cast<FdStream*>(stream);
  const char* p = static_cast<const char*>(buf);
  uLong done = 0;
  // Loops because write may write fewer bytes than asked; returning fewer than `size` tells
  // minizip the write failed.
  while (done < size) {
    const ssize_t n = ::write(s->fd.get(), p + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      s->error = errno;
      break;
    }
    done += static_cast<uLong>(n);
  }
  return done;
}

ZPOS64_T fd_tell(voidpf, voidpf stream) {
  auto* s = static_cast<FdStream*>(stream);
  const off_t at = ::lseek(s->fd.get(), 0, SEEK_CUR);
  if (at < 0) {
    s->error = errno;
    // minizip takes an all-ones position as a failed tell.
    return static_cast<ZPOS64_T>(-1);
  }
  return static_cast<ZPOS64_T>(at);
}

long fd_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* s = static_cast<FdStream*>(stream);
  // Maps minizip's origin onto lseek's; anything other than CUR or END is treated as SET.
  const int whence = origin == ZLIB_FILEFUNC_SEEK_CUR   ? SEEK_CUR
                     : origin == ZLIB_FILEFUNC_SEEK_END ? SEEK_END
                                                        : SEEK_SET;
  if (::lseek(s->fd.get(), static_cast<off_t>(offset), whence) < 0) {
    s->error = errno;
    return -1;
  }
  return 0;
}

int fd_close(voidpf, voidpf stream) {
  auto* s = static_cast<FdStream*>(stream);
  // The close error is kept only when no earlier error was recorded, so the text of the first
  // failure survives.
  const auto closed = s->fd.close();
  if (!closed && s->error == 0) s->error = closed.error().value();
  return closed ? 0 : -1;
}

int fd_error(voidpf, voidpf stream) { return static_cast<FdStream*>(stream)->error != 0 ? 1 : 0; }

bool needs_utf8_flag(std::string_view name) {
  for (char c : name) {
    // Any byte of 0x80 or above sets the flag: "a.txt" goes without it, while "é.txt" in UTF-8
    // gets it.
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

}  // namespace

EngineError zip_error_text(int code, int sys_errno) {
  switch (code) {
    // With no recorded errno, EIO stands in as the reason for the I/O failure.
    case ZIP_ERRNO: return EngineError::failed(errno_code(sys_errno != 0 ? sys_errno : EIO).message());
    case ZIP_PARAMERROR: return EngineError::failed("invalid zip parameter");
    case ZIP_BADZIPFILE: return EngineError::failed("invalid Zip archive");
    case ZIP_INTERNALERROR: return EngineError::failed("internal zip error");
    default: return EngineError::failed("zip compression error");
  }
}

namespace {
// An entry is a folder ("name/", stored, folder attributes) or a file (deflated).
enum class EntryKind : std::uint8_t { File, Folder };
}  // namespace

struct ZipWriter::Impl {
  FdStream stream;
  zipFile zip = nullptr;
  dev_t dev = 0;
  ino_t ino = 0;

  ~Impl() {
    // An archive that was never finished is abandoned; the caller deletes the file.
    if (zip != nullptr) zipClose(zip, nullptr);
  }

  EngineError error(int code) const { return zip_error_text(code, stream.error); }

  [[nodiscard]] std::expected<void, EngineError> open_entry(std::string_view name, const ZipEntryOptions& options,
                                                            EntryKind kind) {
    const bool folder = kind == EntryKind::Folder;
    zip_fileinfo info{};
    info.dosDate = options.dos_date_time;
    info.internal_fa = 0;
    info.external_fa = folder ? options.folder_attributes : options.file_attributes;
    const std::string cname(name);
    // Bit 11 of the general purpose flags marks the name as UTF-8.
    const uLong flags = needs_utf8_flag(name) ? (1u << 11) : 0u;
    // Folders are stored with method 0 and level 0, while files are raw-deflated (-MAX_WBITS) at
    // options.level. Zip64 is off, so entries and the archive stay within the classic limits.
    const int rc = zipOpenNewFileInZip4_64(
        zip, cname.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, folder ? 0 : Z_DEFLATED, folder ? 0 : options.level,
        0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, options.version_made_by, flags, /*zip64=*/0);
    if (rc != ZIP_OK) return std::unexpected(error(rc));
    return {};
  }

  [[nodiscard]] std::expected<void, EngineError> close_entry() {
    const int rc = zipCloseFileInZip(zip);
    if (rc != ZIP_OK) return std::unexpected(error(rc));
    return {};
  }
};

ZipWriter::ZipWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

[[nodiscard]] std::expected<ZipWriter, EngineError> ZipWriter::open(const std::filesystem::path& archive) {
  // O_NOFOLLOW fails on a symbolic link and O_TRUNC empties an existing file; O_RDWR gives the
  // read and seek access the writer asks of its file.
  UniqueFd fd(::open(archive.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.is_open()) return std::unexpected(failed_from_errno(errno));
  return start(std::move(fd));
}

[[nodiscard]] std::expected<ZipWriter, EngineError> ZipWriter::open(FileWriter file) { return start(file.release()); }

[[nodiscard]] std::expected<ZipWriter, EngineError> ZipWriter::start(UniqueFd fd) {
  auto impl = std::make_unique<Impl>();
  impl->stream.fd = std::move(fd);
  struct stat st {};
  // The file's device and inode are kept for is_archive_file.
  if (::fstat(impl->stream.fd.get(), &st) != 0) return std::unexpected(failed_from_errno(errno));
  impl->dev = st.st_dev;
  impl->ino = st.st_ino;

  zlib_filefunc64_def io{};
  io.zopen64_file = fd_open;
  io.zread_file = fd_read;
  io.zwrite_file = fd_write;
  io.ztell64_file = fd_tell;
  io.zseek64_file = fd_seek;
  io.zclose_file = fd_close;
  io.zerror_file = fd_error;
  io.opaque = &impl->stream;
  // The name is only handed back to fd_open, which ignores it.
  impl->zip = zipOpen2_64("", APPEND_STATUS_CREATE, nullptr, &io);
  // The stream's errno, if one was recorded, gives the reason.
  if (impl->zip == nullptr) return std::unexpected(impl->error(ZIP_ERRNO));
  return ZipWriter(std::move(impl));
}

[[nodiscard]] std::expected<void, EngineError> ZipWriter::add_folder(std::string_view name,
                                                                     const ZipEntryOptions& options) {
  KOV_TRY(impl_->open_entry(name, options, EntryKind::Folder));
  return impl_->close_entry();
}

[[nodiscard]] std::expected<void, EngineError> ZipWriter::add_file(std::string_view name, int fd,
                                                                   const ZipEntryOptions& options) {
  KOV_TRY(impl_->open_entry(name, options, EntryKind::File));
  std::vector<char> buffer(64 * 1024);
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      // An interrupted read is simply tried again.
      if (errno == EINTR) continue;
      // A special file with nothing to give right now (opened without blocking) has ended.
      if (errno == EAGAIN) break;
      return std::unexpected(failed_from_errno(errno));
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    // The count is checked before writing, so an entry one byte over 4 GiB - 1 fails without
    // anything past the limit reaching minizip; the failed entry is left open.
    if (total > kZipEntryLimit) return std::unexpected(EngineError::failed(std::string(kLargeFileText)));
    const int rc = zipWriteInFileInZip(impl_->zip, buffer.data(), static_cast<unsigned>(n));
    if (rc != ZIP_OK) return std::unexpected(impl_->error(rc));
  }
  return impl_->close_entry();
}

[[nodiscard]] std::expected<void, EngineError> ZipWriter::add_bytes(std::string_view name, std::string_view bytes,
                                                                    const ZipEntryOptions& options) {
  // Checked before the entry opens, so oversized input leaves no entry begun.
  if (bytes.size() > kZipEntryLimit) return std::unexpected(EngineError::failed(std::string(kLargeFileText)));
  KOV_TRY(impl_->open_entry(name, options, EntryKind::File));
  // minizip takes at most an unsigned int per call.
  constexpr std::size_t kPiece = 1u << 30;
  // Goes in pieces of 1 GiB: 3 GiB of bytes take three calls, and substr shortens the last piece
  // when it is smaller.
  for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
    const auto piece = bytes.substr(at, kPiece);
    const int rc = zipWriteInFileInZip(impl_->zip, piece.data(), static_cast<unsigned>(piece.size()));
    if (rc != ZIP_OK) return std::unexpected(impl_->error(rc));
  }
  return impl_->close_entry();
}

[[nodiscard]] std::expected<void, EngineError> ZipWriter::finish() {
  const int rc = zipClose(impl_->zip, nullptr);
  // Cleared even on failure, so the destructor never closes the handle a second time.
  impl_->zip = nullptr;
  // minizip closed the descriptor through fd_close.
  if (rc != ZIP_OK || impl_->stream.error != 0) return std::unexpected(impl_->error(rc != ZIP_OK ? rc : ZIP_ERRNO));
  return {};
}

// Compares against the identity fstat gave when the archive was started.
bool ZipWriter::is_archive_file(dev_t dev, ino_t ino) const { return dev == impl_->dev && ino == impl_->ino; }

}  // namespace kov::engines
