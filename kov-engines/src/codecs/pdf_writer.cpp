/*
 * Builds a PDF by appending text and JPEG bytes to one string, with fixed object numbers: 1 is the
 * catalog, 2 is the page tree, and page i takes the three objects from 3 + 3i onward (page, image,
 * content stream). PdfBuffer records each object's byte offset as it begins. finish then writes
 * the cross-reference table and trailer from those offsets, so objects must be begun in number
 * order.
 */
#include "codecs/pdf_writer.hpp"

#include <fmt/format.h>

#include <iterator>
#include <vector>

namespace kov::engines {
namespace {

// Appends numbered objects and remembers where each one starts, for the cross-reference table.
class PdfBuffer {
 public:
  explicit PdfBuffer(std::size_t reserve) { out_.reserve(reserve); }

  void raw(std::string_view bytes) { out_.append(bytes); }

  // Starts object number offsets_.size() + 1; the caller writes its body, then end_object().
  void begin_object() {
    // The offset is taken before the header is written, so it points at the "N 0 obj" text; the
    // new vector size is the object's number.
    offsets_.push_back(out_.size());
    fmt::format_to(std::back_inserter(out_), "{} 0 obj\n", offsets_.size());
  }
  void end_object() { out_.append("\nendobj\n"); }

  void object(std::string_view body) {
    begin_object();
    raw(body);
    end_object();
  }

  std::string finish() && {
    const std::size_t xref = out_.size();
    // One more than the object count, for the free entry 0 at the head of the table.
    const std::size_t entries = offsets_.size() + 1;
    fmt::format_to(std::back_inserter(out_), "xref\n0 {}\n0000000000 65535 f \n", entries);
    // Each entry is exactly 20 bytes: a ten-digit offset, a space, a five-digit generation, a
    // space, the type, a space and a newline.
    for (const std::size_t offset : offsets_) fmt::format_to(std::back_inserter(out_), "{:010} 00000 n \n", offset);
    fmt::format_to(std::back_inserter(out_), "trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", entries,
                   xref);
    return std::move(out_);
  }

 private:
  std::string out_;
  std::vector<std::size_t> offsets_;
};

}  // namespace

std::string images_to_pdf(std::span<const PageImage> pages) {
  std::size_t jpeg_bytes = 0;
  for (const PageImage& page : pages) jpeg_bytes += page.jpeg.size();
  // Only a capacity hint: two pages with 100000-byte JPEGs reserve 200000 + 1024 + 1024 = 202048
  // bytes.
  PdfBuffer pdf(jpeg_bytes + 1024 + pages.size() * 512);

  // The binary comment tells transfer tools the file is not plain text.
  pdf.raw("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  pdf.object("<< /Type /Catalog /Pages 2 0 R >>");

  std::string kids;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (i > 0) kids += ' ';
    // Page i is object 3 + 3i, so with two pages the kids are "3 0 R 6 0 R".
    fmt::format_to(std::back_inserter(kids), "{} 0 R", 3 + 3 * i);
  }
  pdf.object(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages.size()));

  for (std::size_t i = 0; i < pages.size(); ++i) {
    const PageImage& page = pages[i];
    // The image and content references point ahead to 4 + 3i and 5 + 3i, the next two objects
    // written in this iteration.
    pdf.object(
        fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {:.2f} {:.2f}] /Resources << /XObject << "
                    "/Im0 {} 0 R >> >> /Contents {} 0 R >>",
                    page.width_pt, page.height_pt, 4 + 3 * i, 5 + 3 * i));

    // Written in pieces so the JPEG is appended directly; Length is its exact byte count, not
    // counting the newline before endstream.
    pdf.begin_object();
    pdf.raw(
        fmt::format("<< /Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceRGB "
                    "/BitsPerComponent 8 /Filter /DCTDecode /Length {} >>\nstream\n",
                    page.width_px, page.height_px, page.jpeg.size()));
    pdf.raw(page.jpeg);
    pdf.raw("\nendstream");
    pdf.end_object();

    // The image space is the unit square: scale it to the whole page.
    const std::string content = fmt::format("q {:.2f} 0 0 {:.2f} 0 0 cm /Im0 Do Q", page.width_pt, page.height_pt);
    // Length is the byte count of the content text alone, without the surrounding newlines.
    pdf.object(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content));
  }
  return std::move(pdf).finish();
}

std::string jpeg_to_pdf(std::string jpeg, std::uint32_t width, std::uint32_t height) {
  // Pixels double as points, so a 640 x 480 JPEG gives a 640 x 480 point page.
  const PageImage page{std::move(jpeg), width, height, static_cast<double>(width), static_cast<double>(height)};
  return images_to_pdf(std::span<const PageImage>(&page, 1));
}

}  // namespace kov::engines
