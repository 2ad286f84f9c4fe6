// The resampler against the straightforward version it replaced (whole intermediate picture, a
// library rounding call per sample), kept here verbatim: every output byte must be the same.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "codecs/picture_resize.hpp"

namespace kov::engines {
namespace {

namespace reference {

struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<float> weights;
  std::uint32_t width = 0;
};

Taps make_taps(std::uint32_t src_len, std::uint32_t dst_len) {
  const double scale = static_cast<double>(src_len) / dst_len;
  const double radius = std::max(1.0, scale);
  Taps taps;
  taps.width = static_cast<std::uint32_t>(std::ceil(radius)) * 2 + 3;
  taps.first.resize(dst_len);
  taps.count.resize(dst_len);
  taps.weights.assign(static_cast<std::size_t>(dst_len) * taps.width, 0.0f);
  for (std::uint32_t i = 0; i < dst_len; ++i) {
    const double centre = (i + 0.5) * scale;
    const auto lo = static_cast<std::int64_t>(std::floor(centre - radius));
    const auto hi = static_cast<std::int64_t>(std::ceil(centre + radius));
    const std::int64_t first = std::max<std::int64_t>(lo, 0);
    const std::int64_t last = std::min<std::int64_t>(hi, static_cast<std::int64_t>(src_len) - 1);
    float* w = &taps.weights[static_cast<std::size_t>(i) * taps.width];
    double total = 0.0;
    std::uint32_t n = 0;
    for (std::int64_t j = first; j <= last && n < taps.width; ++j, ++n) {
      const double d = std::abs((static_cast<double>(j) + 0.5 - centre) / radius);
      const double weight = std::max(0.0, 1.0 - d);
      w[n] = static_cast<float>(weight);
      total += weight;
    }
    if (total <= 0.0) {
      const auto nearest = static_cast<std::uint32_t>(
          std::clamp<std::int64_t>(static_cast<std::int64_t>(centre), 0, static_cast<std::int64_t>(src_len) - 1));
      taps.first[i] = nearest;
      taps.count[i] = 1;
      w[0] = 1.0f;
      continue;
    }
    for (std::uint32_t k = 0; k < n; ++k) w[k] = static_cast<float>(w[k] / total);
    taps.first[i] = static_cast<std::uint32_t>(first);
    taps.count[i] = n;
  }
  return taps;
}

std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

Picture resize_triangle(const Picture& picture, std::uint32_t width, std::uint32_t height) {
  const std::size_t ch = picture.channels;
  const Taps across = make_taps(picture.width, width);
  const Taps down = make_taps(picture.height, height);
  std::vector<float> mid(static_cast<std::size_t>(picture.height) * width * ch);
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    const std::uint8_t* row = &picture.pixels[y * picture.row_bytes()];
    float* out = &mid[static_cast<std::size_t>(y) * width * ch];
    for (std::uint32_t x = 0; x < width; ++x) {
      const float* w = &across.weights[static_cast<std::size_t>(x) * across.width];
      for (std::size_t c = 0; c < ch; ++c) {
        float sum = 0.0f;
        for (std::uint32_t k = 0; k < across.count[x]; ++k) sum += w[k] * row[(across.first[x] + k) * ch + c];
        out[x * ch + c] = sum;
      }
    }
  }
  Picture result{width, height, picture.channels, {}};
  result.pixels.resize(result.row_bytes() * height);
  const std::size_t mid_row = static_cast<std::size_t>(width) * ch;
  std::vector<float> acc(mid_row);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const float* w = &down.weights[static_cast<std::size_t>(y) * down.width];
    for (std::uint32_t k = 0; k < down.count[y]; ++k) {
      const float* src = &mid[(down.first[y] + k) * mid_row];
      for (std::size_t i = 0; i < mid_row; ++i) acc[i] += w[k] * src[i];
    }
    std::uint8_t* out = &result.pixels[y * result.row_bytes()];
    for (std::size_t i = 0; i < mid_row; ++i) out[i] = to_byte(acc[i]);
  }
  return result;
}

}  // namespace reference

// Photo-like samples: smooth ramps with grain, and hard black and white edges every few pixels.
Picture test_picture(std::uint32_t width, std::uint32_t height, std::uint8_t channels, std::uint32_t seed) {
  Picture p{width, height, channels, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * channels)};
  std::uint32_t state = seed;
  for (std::size_t i = 0; i < p.pixels.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    const std::size_t x = (i / channels) % width;
    const std::uint32_t v =
        (x % 7 == 0) ? (state >> 31) * 255 : static_cast<std::uint32_t>(x * 255 / width) + (state >> 29);
    p.pixels[i] = static_cast<std::uint8_t>(std::min<std::uint32_t>(v, 255));
  }
  return p;
}

TEST(ResizeTriangle, GivesTheSameBytesAsTheStraightforwardResampler) {
  struct Case {
    std::uint32_t w, h, to_w, to_h;
  };
  const Case cases[] = {
      {2000, 1000, 1654, 827},  // between half and whole size
      {900, 2500, 595, 1654},   // tall
      {5000, 300, 1654, 99},    // by more than three
      {641, 479, 1280, 958},    // up
      {333, 333, 333, 333},     // same size
      {1000, 1, 17, 1},         // one row
      {1, 700, 1, 3},           // one column
      {37, 53, 101, 9},         // up across, down by more than five
  };
  for (const Case& c : cases) {
    for (std::uint8_t channels : {std::uint8_t{1}, std::uint8_t{2}, std::uint8_t{3}, std::uint8_t{4}}) {
      const Picture in = test_picture(c.w, c.h, channels, c.w * 31 + channels);
      const Picture want = reference::resize_triangle(in, c.to_w, c.to_h);
      const Picture got = resize_triangle(in, c.to_w, c.to_h);
      ASSERT_EQ(got.pixels.size(), want.pixels.size());
      EXPECT_TRUE(got.pixels == want.pixels)
          << c.w << "x" << c.h << " to " << c.to_w << "x" << c.to_h << ", " << int{channels} << " channels";
    }
  }
}

TEST(ResizeTriangle, RoundsEverySampleAsLroundDoes) {
  // Every float within a few steps of each half-way point and whole number from -2 to 257, where
  // a rounding that is not exact would go the other way. (Weights sum to one, so no filtered
  // sample is far outside 0..255.)
  std::vector<float> values = {std::nanf(""), 0.0f, -0.0f, 1000.0f, -1000.0f};
  for (int i = -4; i <= 514; ++i) {
    float v = static_cast<float>(i) / 2.0f;
    for (int step = 0; step < 6; ++step) v = std::nextafter(v, -1e9f);
    for (int step = 0; step < 12; ++step, v = std::nextafter(v, 1e9f)) values.push_back(v);
  }
  for (float v : values) {
    if (std::isnan(v)) {
      EXPECT_EQ(round_to_byte(v), 0);
      continue;
    }
    EXPECT_EQ(round_to_byte(v), reference::to_byte(v)) << v;
  }
}

}  // namespace
}  // namespace kov::engines
