/*
 * Exercises the JPEG and PNG codecs and the triangle resizer on pictures built in memory, using
 * the vips command line both as an outside reader of the results and as a maker of CMYK JPEGs.
 * Each test builds a Picture, encodes or resizes it, then decodes the bytes, reads their header,
 * or checks samples directly. The CMYK and PNG-layout tests need vips on the path and write their
 * files into a TempDir that each test owns. No state is shared between tests.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "codecs/jpeg_codec.hpp"
#include "codecs/picture_resize.hpp"
#include "codecs/png_codec.hpp"
#include "image_test_support.hpp"

namespace kov::engines {
namespace {

using test::header_field;
using test::pixel_at;
using test::run_command;
using test::TempDir;
using test::two_colour_picture;
using test::write_file;

// Passing the same colour for both halves gives a flat picture, and the colour's length sets the
// channel count: {128} makes one band and {200, 30, 90} makes three.
Picture solid(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> colour) {
  return two_colour_picture(w, h, colour, colour);
}

TEST(JpegCodec, GrayAndRgbRoundTripWithTheirOwnComponentCount) {
  struct Case {
    std::vector<std::uint8_t> colour;
  };
  // One gray row and one RGB row, so the decoder must hand back one or three channels to match
  // what was encoded.
  for (const Case& c : {Case{{128}}, Case{{200, 30, 90}}}) {
    const Picture in = solid(33, 17, c.colour);
    const auto jpeg = encode_jpeg(in, 95);
    ASSERT_TRUE(jpeg.has_value()) << jpeg.error().detail;
    const auto out = decode_jpeg(*jpeg);
    ASSERT_TRUE(out.has_value()) << out.error().detail;
    EXPECT_EQ(out->width, 33u);
    EXPECT_EQ(out->height, 17u);
    EXPECT_EQ(out->channels, c.colour.size());
    // Only the first pixel's samples are compared, within 4 of the input, because JPEG is lossy
    // even at quality 95.
    for (std::size_t i = 0; i < c.colour.size(); ++i) EXPECT_NEAR(out->pixels[i], c.colour[i], 4);
  }
}

TEST(JpegCodec, QualityIsClampedToOneToHundred) {
  const Picture in = two_colour_picture(64, 64, {255, 0, 0}, {0, 255, 0});
  const auto q0 = encode_jpeg(in, 0);
  const auto q1 = encode_jpeg(in, 1);
  const auto q100 = encode_jpeg(in, 100);
  const auto q500 = encode_jpeg(in, 500);
  ASSERT_TRUE(q0 && q1 && q100 && q500);
  // Byte-identical files show that 0 is treated as 1 and 500 as 100.
  EXPECT_EQ(*q0, *q1);
  EXPECT_EQ(*q100, *q500);
  // The two ends must still differ, and the lower quality must give the smaller file, so the clamp
  // cannot simply map everything to one value.
  EXPECT_LT(q1->size(), q100->size());
}

TEST(JpegCodec, RejectsWhatItCannotEncodeOrDecode) {
  EXPECT_EQ(encode_jpeg(solid(4, 4, {1, 2, 3, 4}), 80),  // RGBA
            std::unexpected(CodecError::unsupported("JPEG input must be gray or RGB")));
  // A 4x4 RGB picture needs 48 bytes; dropping one leaves 47, which must be refused rather than
  // read past its end.
  Picture short_buffer = solid(4, 4, {1, 2, 3});
  short_buffer.pixels.pop_back();
  EXPECT_FALSE(encode_jpeg(short_buffer, 80).has_value());
  EXPECT_FALSE(encode_jpeg(Picture{0, 0, 3, {}}, 80).has_value());

  const auto jpeg = encode_jpeg(solid(16, 16, {9, 9, 9}), 80).value();
  const auto garbage = decode_jpeg("not a jpeg at all");
  ASSERT_FALSE(garbage.has_value());
  EXPECT_EQ(garbage.error().kind, CodecError::Kind::Corrupt);
  EXPECT_FALSE(garbage.error().detail.empty());
  // The first 20 bytes of a valid file stop short of the image data and must fail to decode
  // instead of yielding a partial picture.
  EXPECT_FALSE(decode_jpeg(jpeg.substr(0, 20)).has_value());
}

TEST(JpegCodec, PixelsWhereTheyLieGiveTheSameFileAsAPicture) {
  const Picture rgb = two_colour_picture(45, 31, {250, 20, 90}, {10, 200, 240});
  // The same samples as RGB with a fourth byte and padded rows, as a renderer's bitmap holds them.
  const std::size_t stride = 45 * 4 + 12;
  // The 0x5A filler stays in every fourth byte and in the 12 padding bytes at the end of each
  // 192-byte row (180 bytes of samples plus 12), so the encoder must skip both to match.
  std::vector<std::uint8_t> rgbx(stride * 31, 0x5A);
  for (std::uint32_t y = 0; y < 31; ++y) {
    for (std::uint32_t x = 0; x < 45; ++x) {
      for (int c = 0; c < 3; ++c) rgbx[y * stride + x * 4 + c] = rgb.pixels[(y * 45 + x) * 3 + c];
    }
  }
  const Picture gray = two_colour_picture(45, 31, {30}, {220});
  for (std::uint32_t quality : {40u, 90u}) {
    // At both qualities, a view with 3 channels at 4 bytes a pixel must give exactly the bytes the
    // packed picture gives.
    EXPECT_EQ(encode_jpeg(PictureView{rgbx.data(), 45, 31, stride, 3, 4}, quality), encode_jpeg(rgb, quality));
    EXPECT_EQ(encode_jpeg(view_of(gray), quality), encode_jpeg(gray, quality));
  }
  EXPECT_FALSE(encode_jpeg(PictureView{rgbx.data(), 45, 31, stride, 4, 4}, 90).has_value());  // RGBA
  // A stride of 135 is less than the 180 bytes a row of 45 four-byte pixels spans, so the rows
  // would overlap.
  EXPECT_FALSE(encode_jpeg(PictureView{rgbx.data(), 45, 31, 45 * 3, 3, 4}, 90).has_value());  // rows overlap
}

TEST(JpegCodec, CmykFilesDecodeToRgb) {
  TempDir dir;
  test::write_png_fixture(dir / "src.png", two_colour_picture(32, 16, {255, 255, 255}, {20, 20, 20}));
  const auto r = run_command(
      {"vips", "icc_export", (dir / "src.png").string(), (dir / "cmyk.jpg").string(), "--output-profile", "cmyk"});
  ASSERT_EQ(r.status, 0);
  // Four bands confirm the file really is CMYK, so the decode below goes through the ink path.
  ASSERT_EQ(header_field(dir / "cmyk.jpg", "bands"), "4");
  const auto out = decode_jpeg(test::read_file(dir / "cmyk.jpg"));
  ASSERT_TRUE(out.has_value()) << out.error().detail;
  EXPECT_EQ(out->channels, 3);
  // White paper stays light and the dark half stays dark (the profile round trip is not exact).
  EXPECT_GT(out->pixels[0], 200);
  // Index 31 * 3 is x = 31 in the first row, the last column and inside the dark half.
  EXPECT_LT(out->pixels[(31) * 3], 90);
}

// Ink or light from the header alone; a head cut off before the frame header, or no JPEG at all,
// says nothing.
TEST(JpegCodec, InkIsToldFromTheHeader) {
  TempDir dir;
  test::write_png_fixture(dir / "src.png", solid(40, 30, {200, 30, 90}));
  ASSERT_EQ(run_command({"vips", "icc_export", (dir / "src.png").string(), (dir / "cmyk.jpg").string(),
                         "--output-profile", "cmyk"})
                .status,
            0);
  const std::string cmyk = test::read_file(dir / "cmyk.jpg");
  const std::string rgb = encode_jpeg(solid(40, 30, {200, 30, 90}), 90).value();
  const std::string gray = encode_jpeg(solid(40, 30, {128}), 90).value();
  struct Case {
    const char* name;
    std::string head;
    std::optional<bool> ink;
  };
  const Case cases[] = {
      {"cmyk", cmyk, true},
      {"rgb", rgb, false},
      {"gray", gray, false},
      // The CMYK file carries a large colour profile before its frame header.
      {"cut before the frame", cmyk.substr(0, 4096), std::nullopt},
      {"not a jpeg", "this is no image", std::nullopt},
      {"nothing", "", std::nullopt},
  };
  // An empty optional is expected whenever the head cannot settle the question, whether it is
  // truncated, is not a JPEG, or is empty.
  for (const Case& c : cases) EXPECT_EQ(jpeg_holds_ink(c.head), c.ink) << c.name;
}

TEST(PngCodec, EncodesEveryChannelLayoutThatVipsReadsBack) {
  TempDir dir;
  // Channel counts 1 to 4 cover gray, gray with alpha, RGB and RGBA.
  for (std::uint8_t channels = 1; channels <= 4; ++channels) {
    std::vector<std::uint8_t> colour(channels, 77);
    const auto png = encode_png(solid(21, 13, colour));
    ASSERT_TRUE(png.has_value()) << png.error().detail;
    const auto path = dir / ("c" + std::to_string(channels) + ".png");
    write_file(path, *png);
    EXPECT_EQ(header_field(path, "bands"), std::to_string(channels));
    EXPECT_EQ(header_field(path, "width"), "21");
    // png_size reads the bytes directly, while vips reads the file, and both must agree on 21 x
    // 13.
    const auto size = png_size(*png);
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(*size, (PixelSize{21, 13}));
    EXPECT_EQ(pixel_at(path, 3, 3).at(0), 77);
  }
}

TEST(PngCodec, SizeComesFromTheHeaderAndOtherFilesAreRefused) {
  TempDir dir;
  auto png = encode_png(solid(300, 7, {1, 2, 3})).value();
  write_file(dir / "a.png", png);
  EXPECT_EQ(png_file_size(dir / "a.png").value(), (PixelSize{300, 7}));
  EXPECT_EQ(png_size(png).value(), (PixelSize{300, 7}));
  // A GIF signature is refused as Corrupt, not read as a size.
  EXPECT_FALSE(png_size("GIF89a....").has_value());
  EXPECT_EQ(png_size("GIF89a....").error().kind, CodecError::Kind::Corrupt);
  EXPECT_FALSE(png_file_size(dir / "missing.png").has_value());
  // A missing file gives an io error whose text is the system's message for ENOENT.
  EXPECT_EQ(png_file_size(dir / "missing.png").error(),
            CodecError::io(std::error_code(ENOENT, std::system_category()).message()));
  // A width of 0 with no pixels is refused as unsupported, with a fixed message.
  EXPECT_FALSE(encode_png(Picture{0, 5, 3, {}}).has_value());
  EXPECT_EQ(encode_png(Picture{0, 5, 3, {}}).error(),
            CodecError::unsupported("PNG input has no pixels or a wrong size"));
}

TEST(ResizeTriangle, KeepsFlatColoursAndHitsTheRequestedSize) {
  struct Case {
    std::uint32_t w, h, to_w, to_h;
  };
  // Upscales, the 0.5x-1x band other resizers trip over, and strong downscales.
  for (const Case& c : {Case{10, 10, 25, 3}, Case{2000, 40, 1654, 33}, Case{17, 9, 9, 5}, Case{640, 480, 1, 1}}) {
    const Picture out = resize_triangle(solid(c.w, c.h, {10, 200, 90}), c.to_w, c.to_h);
    ASSERT_EQ(out.width, c.to_w);
    ASSERT_EQ(out.height, c.to_h);
    ASSERT_TRUE(out.well_formed());
    // Every sample must equal the input exactly, including for 640x480 down to 1x1, so the weights
    // of a flat area must sum without rounding drift.
    for (std::size_t i = 0; i < out.pixels.size(); i += 3) {
      ASSERT_EQ(out.pixels[i], 10);
      ASSERT_EQ(out.pixels[i + 1], 200);
      ASSERT_EQ(out.pixels[i + 2], 90);
    }
  }
}

TEST(ResizeTriangle, AveragesAcrossTheShrinkFactor) {
  // Alternating black and white columns halve to mid gray: every source pixel counts.
  Picture stripes{8, 1, 1, {0, 255, 0, 255, 0, 255, 0, 255}};
  const Picture half = resize_triangle(stripes, 4, 1);
  // Halving pairs each black column with a white one, so every output lands near 128.
  for (const auto v : half.pixels) EXPECT_NEAR(v, 128, 20);
  // A two-colour picture keeps its halves apart when shrunk.
  const Picture shrunk = resize_triangle(two_colour_picture(100, 10, {255}, {0}), 50, 5);
  EXPECT_EQ(shrunk.pixels[5], 255);
  EXPECT_EQ(shrunk.pixels[45], 0);
}

}  // namespace
}  // namespace kov::engines
