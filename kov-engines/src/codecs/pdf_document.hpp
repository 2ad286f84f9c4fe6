#pragma once
// PDF documents as objects (through qpdf): reading, writing, removing metadata and keeping a range
// of pages. Nothing here renders or takes a lock: each document belongs to one engine job.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/file_writer.hpp"
#include "kov/core/output_names.hpp"

namespace kov::engines {

// The error of the in-process PDF operations; map_pdf_error turns it into an EngineError.
struct PdfOpError {
  // Protected: an encrypted document that opens without a password, which is still never edited.
  enum class Kind : std::uint8_t { Unreadable, Protected, Cancelled, Failed };

  Kind kind = Kind::Unreadable;
  std::string text;  // Failed only: the writer's, encoder's or file system's own text

  static PdfOpError unreadable() { return {Kind::Unreadable, {}}; }
  static PdfOpError protected_document() { return {Kind::Protected, {}}; }
  static PdfOpError cancelled() { return {Kind::Cancelled, {}}; }
  static PdfOpError failed(std::string reason) { return {Kind::Failed, std::move(reason)}; }

  // "unreadable PDF", "protected PDF", "cancelled", or the failure's own text.
  std::string display() const;

  friend bool operator==(const PdfOpError&, const PdfOpError&) = default;
};

// An indirect object's number and generation; pages are named by theirs.
struct PdfObjectKey {
  int number = 0;
  int generation = 0;
  friend auto operator<=>(const PdfObjectKey&, const PdfObjectKey&) = default;
};

// A document in memory. It keeps the file's bytes it was parsed from alive for as long as it lives
// (the object library reads them lazily, without a copy of its own).
class PdfDocument {
 public:
  struct Impl;
  explicit PdfDocument(std::unique_ptr<Impl> impl);
  PdfDocument(PdfDocument&&) noexcept;
  PdfDocument& operator=(PdfDocument&&) noexcept;
  ~PdfDocument();

  Impl& impl() { return *impl_; }
  const Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Loads a document. Any failure to read or parse it, one that needs a password and a document
// without pages give Unreadable; an encrypted document that opens without a password gives
// Protected. The library's own text is dropped.
[[nodiscard]] std::expected<PdfDocument, PdfOpError> read_pdf_document(const std::filesystem::path& path);

// Writes only the objects reachable from the trailer, with the library's stream compression, into
// `file` (which it closes), or replacing whatever is at `path`. Failed with the writer's or the
// file system's text; a partly written file may remain.
[[nodiscard]] std::expected<void, PdfOpError> write_pdf_document(PdfDocument& document, FileWriter file);
[[nodiscard]] std::expected<void, PdfOpError> write_pdf_document(PdfDocument& document,
                                                                 const std::filesystem::path& path);

// The same as bytes in memory.
[[nodiscard]] std::expected<std::string, PdfOpError> serialize_pdf(PdfDocument& document);

// Removes the trailer's Info and the catalog's Metadata; the objects go when the file is written.
void strip_pdf_metadata(PdfDocument& document);

// The pages' object keys in page-tree order (page number 1 first).
std::vector<PdfObjectKey> pdf_page_keys(const PdfDocument& document);

// A new document holding only the pages of `range` (1-based, inclusive), in their order; the input
// is not changed. Objects only the dropped pages used disappear when the part is written.
[[nodiscard]] std::expected<PdfDocument, PdfOpError> pdf_subset(const PdfDocument& document,
                                                                const core::PageRange& range);

}  // namespace kov::engines
