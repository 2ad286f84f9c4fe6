#pragma once
// Small PDFs built at test time with qpdf: text pages in a standard font, boxes and rotation set
// anywhere in the page tree, image XObjects in several encodings, encryption, broken page counts.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QPDF;

namespace kov::testing {

struct FixtureImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t channels = 3;       // 1 gray, 3 RGB, 4 CMYK
  enum class Encoding : std::uint8_t { Raw, Flate, FlatePredicted, Dct, A85Flate } encoding = Encoding::Flate;
  std::string color_space;         // empty: from the channels; else the PDF syntax to use
  std::string extra;               // further dictionary entries, PDF syntax
  bool noise = false;              // random samples, which no lossless filter can shrink
  std::string data;                // when set, the stream data as it stands (no encoding applied)
};

inline FixtureImage fixture_image(std::uint32_t width, std::uint32_t height, std::uint8_t channels,
                                  FixtureImage::Encoding encoding, std::string color_space = "",
                                  std::string extra = "", std::string data = "") {
  FixtureImage image;
  image.width = width;
  image.height = height;
  image.channels = channels;
  image.encoding = encoding;
  image.color_space = std::move(color_space);
  image.extra = std::move(extra);
  image.data = std::move(data);
  return image;
}

class PdfFixture {
 public:
  PdfFixture();
  ~PdfFixture();
  PdfFixture(const PdfFixture&) = delete;
  PdfFixture& operator=(const PdfFixture&) = delete;

  // A page under the root Pages node. `text` is drawn near the top left; `extra` adds entries to
  // the page dictionary (PDF syntax). Without a MediaBox in `extra` and with `media` true, the
  // page gets [0 0 width height].
  PdfFixture& page(const std::string& text, double width = 612, double height = 792, const std::string& extra = "",
                   bool media = true);
  // A page showing one image over its whole MediaBox; returns the image's object number.
  int image_page(const FixtureImage& image, double width = 300, double height = 300);
  // Entries set on the root Pages node (PDF syntax), for inheritance.
  PdfFixture& pages_entries(const std::string& entries);
  // Overrides the root Pages node's Count.
  PdfFixture& count(int n);
  PdfFixture& info(const std::string& title);
  PdfFixture& xmp(const std::string& packet);

  std::string bytes();
  void write(const std::filesystem::path& path);
  void write_encrypted(const std::filesystem::path& path, const std::string& user_password);

  QPDF& qpdf();

 private:
  std::unique_ptr<QPDF> q_;
  int font_ = 0;
};

// Deterministic pixels for a fixture image: smooth gradients with some detail.
std::string fixture_samples(std::uint32_t width, std::uint32_t height, std::uint8_t channels);
std::string noise_samples(std::size_t count);

}  // namespace kov::testing
