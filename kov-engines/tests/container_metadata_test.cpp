// Metadata taken out of PNG and WebP containers chunk by chunk, and the checks that find metadata
// left in any image format's container: what stays byte for byte, what goes, what is refused.

#include <gtest/gtest.h>
#include <zlib.h>

#include "codecs/exif_orientation.hpp"
#include "codecs/metadata_left.hpp"
#include "codecs/png_metadata.hpp"
#include "codecs/webp_metadata.hpp"
#include "image_fixtures.hpp"

namespace kov::engines {

namespace {

using namespace kov::test;

std::string big_endian(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}

std::string little_endian(std::uint32_t value) {
  return {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
          static_cast<char>(value >> 24)};
}

// A PNG chunk with its check value (spoilt when `damaged`).
std::string png_chunk(std::string_view type, std::string_view data, bool damaged = false) {
  const std::string checked = std::string(type) + std::string(data);
  auto crc = static_cast<std::uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(checked.data()), static_cast<uInt>(checked.size())));
  if (damaged) crc ^= 1;
  return big_endian(static_cast<std::uint32_t>(data.size())) + checked + big_endian(crc);
}

// An EXIF block with the orientation and an Artist entry (little-endian TIFF structure).
std::string exif_with_artist(std::uint16_t orientation) {
  std::string exif("II\x2A\0\x08\0\0\0\x02\0", 10);
  exif += std::string("\x12\x01\x03\0\x01\0\0\0", 8) + static_cast<char>(orientation) + std::string(3, '\0');
  exif += std::string("\x3B\x01\x02\0\x04\0\0\0Kov\0", 12);
  exif += std::string(4, '\0');
  return exif;
}

TEST(PngMetadata, TextTimeAndExifGoPictureChunksStayByteForByte) {
  const std::string sig("\x89PNG\r\n\x1a\n", 8);
  const std::string ihdr = png_chunk("IHDR", std::string("\0\0\0\x10\0\0\0\x10\x08\x02\0\0\0", 13));
  const std::string iccp = png_chunk("iCCP", std::string("icc\0\0data", 9));
  const std::string phys = png_chunk("pHYs", std::string("\0\0\x0b\x13\0\0\x0b\x13\x01", 9));
  const std::string idat = png_chunk("IDAT", "pixels");
  const std::string iend = png_chunk("IEND", "");
  const std::string text = png_chunk("tEXt", std::string("Author\0Kov", 10));
  const std::string ztxt = png_chunk("zTXt", std::string("Note\0\0x", 7));
  const std::string itxt = png_chunk("iTXt", std::string("XML:com.adobe.xmp\0\0\0\0\0<x/>", 26));
  const std::string time = png_chunk("tIME", std::string("\x07\xE8\x01\x02\x03\x04\x05", 7));
  const std::string own = png_chunk("prVW", "preview");
  const std::string bad_gama = png_chunk("gAMA", std::string("\0\0\xB1\x8F", 4), true);

  const std::string source = sig + ihdr + text + iccp + png_chunk("eXIf", exif_with_artist(1)) + bad_gama + phys +
                             ztxt + idat + itxt + own + idat + time + iend + "after the end";
  const auto stripped = strip_png_metadata(source);
  ASSERT_TRUE(stripped.has_value()) << stripped.error().detail;
  EXPECT_EQ(stripped->bytes, sig + ihdr + iccp + phys + idat + idat + iend);
  EXPECT_EQ(stripped->orientation, 1u);
  EXPECT_EQ(png_metadata_left(stripped->bytes), std::nullopt);
  EXPECT_EQ(png_metadata_left(source), "a text chunk");

  // A turned picture keeps its orientation, in an EXIF chunk of its own.
  const auto turned = strip_png_metadata(sig + ihdr + png_chunk("eXIf", exif_with_artist(6)) + idat + iend);
  ASSERT_TRUE(turned.has_value());
  EXPECT_EQ(turned->bytes, sig + ihdr + png_chunk("eXIf", orientation_only_exif(6)) + idat + iend);
  EXPECT_EQ(exif_orientation(orientation_only_exif(6)), 6u);
  EXPECT_EQ(png_metadata_left(turned->bytes), std::nullopt);
  EXPECT_EQ(png_metadata_left(sig + ihdr + png_chunk("eXIf", exif_with_artist(6)) + idat + iend), "EXIF");

  const std::string broken[] = {
      "",
      "not a png",
      sig + idat + iend,                                                   // no header first
      sig + ihdr + idat,                                                   // no end
      sig + ihdr + png_chunk("IDAT", "pixels", true) + iend,               // a damaged critical chunk
      sig + ihdr + png_chunk("ABCD", "unknown") + idat + iend,             // a critical chunk no decoder knows
      (sig + ihdr + idat + iend).substr(0, sig.size() + ihdr.size() + 9),  // cut inside a chunk
  };
  for (const std::string& bytes : broken) EXPECT_FALSE(strip_png_metadata(bytes).has_value()) << bytes.size();
}

std::string webp_chunk(std::string_view tag, std::string_view payload) {
  std::string chunk =
      std::string(tag) + little_endian(static_cast<std::uint32_t>(payload.size())) + std::string(payload);
  if (payload.size() % 2 != 0) chunk += '\0';
  return chunk;
}

std::string riff(const std::string& chunks) {
  return "RIFF" + little_endian(static_cast<std::uint32_t>(chunks.size() + 4)) + "WEBP" + chunks;
}

std::string vp8x(std::uint8_t flags) {
  return webp_chunk("VP8X", std::string(1, static_cast<char>(flags)) + std::string(9, '\x01'));
}

TEST(WebpMetadata, ExifXmpAndUnknownChunksGoTheFlagsFollow) {
  const std::string icc = webp_chunk("ICCP", "profile");
  const std::string alph = webp_chunk("ALPH", "alpha");
  const std::string vp8 = webp_chunk("VP8 ", "lossy picture");
  const std::string xmp = webp_chunk("XMP ", "<x>Kov</x>");
  const std::string own = webp_chunk("KOVX", "own");
  // ICC, alpha, EXIF and XMP flagged.
  const std::string still = riff(vp8x(0x3C) + icc + alph + vp8 + webp_chunk("EXIF", exif_with_artist(1)) + xmp + own);
  const auto stripped = strip_webp_metadata(still + "after the end");
  ASSERT_TRUE(stripped.has_value()) << stripped.error().detail;
  EXPECT_EQ(stripped->bytes, riff(vp8x(0x30) + icc + alph + vp8));
  EXPECT_EQ(stripped->orientation, 1u);
  EXPECT_EQ(webp_metadata_left(stripped->bytes), std::nullopt);
  EXPECT_EQ(webp_metadata_left(still), "EXIF");

  // A turned picture keeps its orientation and the flag that says so.
  const auto turned = strip_webp_metadata(riff(vp8x(0x0C) + vp8 + webp_chunk("EXIF", exif_with_artist(6)) + xmp));
  ASSERT_TRUE(turned.has_value());
  EXPECT_EQ(turned->bytes, riff(vp8x(0x08) + vp8 + webp_chunk("EXIF", orientation_only_exif(6))));
  EXPECT_EQ(webp_metadata_left(turned->bytes), std::nullopt);

  // An animation: every frame's picture stays, a frame's own unknown chunk goes.
  const std::string anim = webp_chunk("ANIM", std::string(6, '\0'));
  const std::string header(16, '\x02');
  const std::string frame = webp_chunk("ANMF", header + webp_chunk("VP8L", "frame"));
  const std::string tagged_frame = webp_chunk("ANMF", header + webp_chunk("VP8L", "frame") + own);
  const auto animated = strip_webp_metadata(riff(vp8x(0x06) + anim + tagged_frame + frame + xmp));
  ASSERT_TRUE(animated.has_value());
  EXPECT_EQ(animated->bytes, riff(vp8x(0x02) + anim + frame + frame));
  EXPECT_EQ(webp_metadata_left(riff(vp8x(0x02) + anim + tagged_frame)), "a chunk of an application's own");

  // A simple file is copied as it is.
  EXPECT_EQ(strip_webp_metadata(riff(vp8))->bytes, riff(vp8));

  const std::string broken[] = {
      "",
      std::string("RIFF\x04\0\0\0WEBX", 12),
      riff(vp8).substr(0, 20),                  // the container runs past the end
      riff(vp8x(0) + icc),                      // no picture
      riff(webp_chunk("VP8X", "short") + vp8),  // a header too short
  };
  for (const std::string& bytes : broken) EXPECT_FALSE(strip_webp_metadata(bytes).has_value()) << bytes.size();
}

// The checks of the formats written anew by vips: a file tagged by exiftool is found out, the same
// file saved by vips without metadata passes, and one cut short does not.
TEST(ContainerMetadataLeft, TaggedFilesAreFoundOutStrippedOnesPass) {
  TempDir dir;
  struct Case {
    core::Format format;
    std::optional<std::string> (*left)(std::string_view);
    const char* what;
  };
  const Case cases[] = {
      {core::Format::Tiff, tiff_metadata_left, "a description"},
      {core::Format::Gif, gif_metadata_left, "a comment"},
      {core::Format::Heic, heif_metadata_left, "EXIF"},
      {core::Format::Avif, heif_metadata_left, "EXIF"},
  };
  for (const Case& c : cases) {
    const std::string ext(core::format_identifier(c.format));
    SCOPED_TRACE(ext);
    const auto source = make_image(dir.path(), "tagged", c.format, Look::Opaque);
    ASSERT_EQ(run_command({"exiftool", "-q", "-q", "-overwrite_original", "-Comment=Kov", "-ImageDescription=Kov",
                           "-Artist=Kov", "-XMP-dc:Creator=Kov", source.string()})
                  .status,
              0);
    EXPECT_EQ(c.left(read_file(source)), c.what);
    const auto clean = dir.path() / ("clean." + ext);
    ASSERT_EQ(run_command({"vips", "copy", source.string(), clean.string() + "[strip]"}).status, 0);
    EXPECT_EQ(c.left(read_file(clean)), std::nullopt);
    EXPECT_TRUE(c.left(read_file(clean).substr(0, 20)).has_value()) << "a file cut short passed";
  }
}

}  // namespace
}  // namespace kov::engines
