#include "codecs/pdf_document.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <optional>
#include <string_view>
#include <system_error>

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFWriter.hh>

#include "base/file_writer.hpp"
#include "codecs/pdf_document_impl.hpp"
#include "kov/core/try.hpp"
#include "kov/engines/engine_env.hpp"
#include "kov/engines/engine_error.hpp"
#include "kov/engines/engine_types.hpp"
#include "kov/engines/unique_fd.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

// The whole file in one read into a string of its size: no growing buffer, no second copy.
[[nodiscard]] std::expected<std::string, PdfOpError> read_bytes(const std::filesystem::path& path) {
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.is_open()) return std::unexpected(PdfOpError::unreadable());
  const int fd = file.get();
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(PdfOpError::unreadable());
  std::string bytes;
  bool failed = false;
  // A file cut short meanwhile gives what is there; one grown meanwhile, what it held at the start.
  bytes.resize_and_overwrite(static_cast<std::size_t>(info.st_size), [&](char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::read(fd, data + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failed = true;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  });
  if (failed) return std::unexpected(PdfOpError::unreadable());
  return bytes;
}

// Hands the writer's output to the file as it comes, through a small buffer, so the written
// document never exists in memory as a whole. It never throws: the writer finishes its pipelines
// from destructors. The first write error is kept, and everything after it dropped.
class FileSink : public Pipeline {
 public:
  explicit FileSink(FileWriter& file) : Pipeline("output file", nullptr), file_(file) { buffer_.reserve(kBuffer); }

  void write(unsigned char const* data, size_t len) override {
    const std::string_view bytes(reinterpret_cast<const char*>(data), len);
    if (buffer_.size() + bytes.size() > kBuffer) flush();
    if (bytes.size() >= kBuffer) {
      put(bytes);
    } else {
      buffer_.append(bytes);
    }
  }
  void finish() override { flush(); }

  const std::optional<std::error_code>& error() const { return error_; }

 private:
  static constexpr std::size_t kBuffer = std::size_t{1} << 16;

  void flush() {
    put(buffer_);
    buffer_.clear();
  }
  void put(std::string_view bytes) {
    if (error_ || bytes.empty()) return;
    if (auto written = file_.write(bytes); !written) error_ = written.error();
  }

  FileWriter& file_;
  std::string buffer_;
  std::optional<std::error_code> error_;
};

// Parses `bytes` (kept alive by the result) and accepts only unencrypted documents with pages.
[[nodiscard]] std::expected<PdfDocument, PdfOpError> parse(std::shared_ptr<const std::string> bytes, const char* name) {
  try {
    auto impl = std::make_unique<PdfDocument::Impl>();
    impl->bytes = std::move(bytes);
    impl->qpdf = std::make_unique<QPDF>();
    impl->qpdf->setSuppressWarnings(true);
    impl->qpdf->processMemoryFile(name, impl->bytes->data(), impl->bytes->size());
    // Encrypted documents are never edited, even when they open without a password: their owner
    // restricted them.
    if (impl->qpdf->getTrailer().getKey("/Encrypt").isDictionary()) {
      return std::unexpected(PdfOpError::protected_document());
    }
    if (impl->qpdf->getAllPages().empty()) return std::unexpected(PdfOpError::unreadable());
    return PdfDocument(std::move(impl));
  } catch (const std::exception&) {
    return std::unexpected(PdfOpError::unreadable());
  }
}

}  // namespace

std::string PdfOpError::display() const {
  switch (kind) {
    case Kind::Unreadable: return "unreadable PDF";
    case Kind::Protected: return "protected PDF";
    case Kind::Cancelled: return "cancelled";
    case Kind::Failed: return text;
  }
  return text;
}

PdfDocument::PdfDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PdfDocument::PdfDocument(PdfDocument&&) noexcept = default;
PdfDocument& PdfDocument::operator=(PdfDocument&&) noexcept = default;
PdfDocument::~PdfDocument() = default;

[[nodiscard]] std::expected<PdfDocument, PdfOpError> read_pdf_document(const std::filesystem::path& path) {
  auto bytes = KOV_TRY(read_bytes(path));
  return parse(std::make_shared<const std::string>(std::move(bytes)), "source");
}

[[nodiscard]] std::expected<std::string, PdfOpError> serialize_pdf(PdfDocument& document) {
  try {
    // The writer's defaults: only reachable objects, uncompressed streams compressed, streams whose
    // filtering has been switched off (new JPEGs) written as they are.
    QPDFWriter writer(*document.impl().qpdf);
    writer.setOutputMemory();
    writer.write();
    const std::shared_ptr<Buffer> out = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(out->getBuffer()), out->getSize());
  } catch (const std::exception& e) {
    return std::unexpected(PdfOpError::failed(e.what()));
  }
}

[[nodiscard]] std::expected<void, PdfOpError> write_pdf_document(PdfDocument& document,
                                                                 const std::filesystem::path& path) {
  auto file = FileWriter::create(path);
  if (!file) return std::unexpected(PdfOpError::failed(file.error().message()));
  return write_pdf_document(document, std::move(*file));
}

[[nodiscard]] std::expected<void, PdfOpError> write_pdf_document(PdfDocument& document, FileWriter file) {
  const auto failed = [](const std::error_code& e) { return std::unexpected(PdfOpError::failed(e.message())); };
  FileSink sink(file);
  try {
    // The same writer settings as serialize_pdf, straight into the file.
    QPDFWriter writer(*document.impl().qpdf);
    writer.setOutputPipeline(&sink);
    writer.write();
  } catch (const std::exception& e) {
    return std::unexpected(PdfOpError::failed(e.what()));
  }
  if (sink.error()) return failed(*sink.error());
  if (auto closed = file.close(); !closed) return failed(closed.error());
  return {};
}

void strip_pdf_metadata(PdfDocument& document) {
  try {
    QPDF& q = *document.impl().qpdf;
    q.getTrailer().removeKey("/Info");
    QPDFObjectHandle root = q.getRoot();
    if (root.isDictionary()) root.removeKey("/Metadata");
    document.impl().edited = true;
  } catch (const std::exception&) {
    // A catalog that cannot be resolved simply has no metadata to remove.
  }
}

std::vector<PdfObjectKey> pdf_page_keys(const PdfDocument& document) {
  std::vector<PdfObjectKey> keys;
  try {
    for (QPDFObjectHandle page : document.impl().qpdf->getAllPages()) {
      keys.push_back({page.getObjectID(), page.getGeneration()});
    }
  } catch (const std::exception&) {
    // The page tree was read when the document was loaded; a failure now leaves the list short.
  }
  return keys;
}

[[nodiscard]] std::expected<PdfDocument, PdfOpError> pdf_subset(const PdfDocument& document, const PageRange& range) {
  // The copy is parsed afresh from the same bytes, or from the edited objects written out when the
  // document has been changed since it was read, and then loses the pages outside the range.
  std::shared_ptr<const std::string> bytes = document.impl().bytes;
  if (document.impl().edited) {
    try {
      QPDFWriter writer(*document.impl().qpdf);
      writer.setOutputMemory();
      writer.setCompressStreams(false);
      writer.setDecodeLevel(qpdf_dl_none);
      writer.write();
      const std::shared_ptr<Buffer> out = writer.getBufferSharedPointer();
      bytes = std::make_shared<const std::string>(reinterpret_cast<const char*>(out->getBuffer()), out->getSize());
    } catch (const std::exception& e) {
      return std::unexpected(PdfOpError::failed(e.what()));
    }
  }
  auto copy = KOV_TRY(parse(std::move(bytes), "part"));
  try {
    QPDF& q = *copy.impl().qpdf;
    const std::vector<QPDFObjectHandle> pages = q.getAllPages();
    std::vector<QPDFObjectHandle> kept;
    std::optional<QPDFObjectHandle> outside;
    for (std::size_t i = 0; i < pages.size(); ++i) {
      const std::uint64_t number = i + 1;
      if (number >= range.first && number <= range.last) {
        kept.push_back(pages[i]);
      } else if (!outside) {
        outside = pages[i];
      }
    }
    if (outside) {
      // The library's page removal first flattens the page tree, with every inherited attribute
      // pushed down to the pages. After one removal the root's Kids is the whole flat list, which
      // is then cut to the kept pages at once: removing the others one by one costs time
      // proportional to the page count for each of them.
      q.removePage(*outside);
      QPDFObjectHandle root = q.getRoot().getKey("/Pages");
      root.replaceKey("/Kids", QPDFObjectHandle::newArray(kept));
      root.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(kept.size())));
      q.updateAllPagesCache();
    }
    copy.impl().edited = true;
  } catch (const std::exception& e) {
    return std::unexpected(PdfOpError::failed(e.what()));
  }
  return copy;
}

}  // namespace kov::engines
