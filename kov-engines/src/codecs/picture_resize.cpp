#include "codecs/picture_resize.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kov::engines {
namespace {

// For each output position along one axis: the first source index and the normalised weights.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<float> weights;  // count[i] weights per position, stored at stride `width`
  std::uint32_t width = 0;
};

Taps make_taps(std::uint32_t src_len, std::uint32_t dst_len) {
  const double scale = static_cast<double>(src_len) / dst_len;
  const double radius = std::max(1.0, scale);  // the triangle's half-width in source pixels
  Taps taps;
  // floor(centre - radius) .. ceil(centre + radius) spans at most 2 * ceil(radius) + 2 pixels.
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
      // Cannot happen for a positive radius, but keep the nearest pixel rather than black.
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

// One source row resampled across into `out` (width * CH floats). Each value is summed tap by tap
// from zero, in tap order, as the vertical pass relies on.
template <std::size_t CH>
void resample_row(const std::uint8_t* row, const Taps& across, std::uint32_t width, float* out) {
  for (std::uint32_t x = 0; x < width; ++x) {
    const float* w = &across.weights[static_cast<std::size_t>(x) * across.width];
    const std::uint8_t* src = row + static_cast<std::size_t>(across.first[x]) * CH;
    float sum[CH] = {};
    for (std::uint32_t k = 0; k < across.count[x]; ++k, src += CH) {
      for (std::size_t c = 0; c < CH; ++c) sum[c] += w[k] * src[c];
    }
    for (std::size_t c = 0; c < CH; ++c) out[static_cast<std::size_t>(x) * CH + c] = sum[c];
  }
}

using RowResampler = void (*)(const std::uint8_t*, const Taps&, std::uint32_t, float*);

RowResampler row_resampler(std::size_t channels) {
  switch (channels) {
    case 1: return resample_row<1>;
    case 2: return resample_row<2>;
    case 3: return resample_row<3>;
    default: return resample_row<4>;
  }
}

}  // namespace

Picture resize_triangle(const Picture& picture, std::uint32_t width, std::uint32_t height) {
  width = std::max<std::uint32_t>(width, 1);
  height = std::max<std::uint32_t>(height, 1);
  const std::size_t ch = picture.channels;
  if (picture.width == 0 || picture.height == 0 || !picture.well_formed()) {
    return Picture{width, height, picture.channels, std::vector<std::uint8_t>(width * ch * height, 0)};
  }
  const Taps across = make_taps(picture.width, width);
  const Taps down = make_taps(picture.height, height);
  const RowResampler resample = row_resampler(ch);

  // The horizontal pass runs one source row at a time, just before the first output row that
  // needs it, into a ring that holds the most taps any output row uses: the rows an output row
  // needs only ever move down, so the whole intermediate picture is never held.
  const std::size_t mid_row = static_cast<std::size_t>(width) * ch;
  const std::uint32_t ring_rows = down.width;
  std::vector<float> ring(static_cast<std::size_t>(ring_rows) * mid_row);
  std::uint32_t next_row = 0;  // the first source row not yet resampled across

  Picture result{width, height, picture.channels, {}};
  result.pixels.resize(result.row_bytes() * height);
  std::vector<float> acc(mid_row);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint32_t last = down.first[y] + down.count[y];
    for (; next_row < last; ++next_row) {
      resample(&picture.pixels[static_cast<std::size_t>(next_row) * picture.row_bytes()], across, width,
               &ring[static_cast<std::size_t>(next_row % ring_rows) * mid_row]);
    }
    std::fill(acc.begin(), acc.end(), 0.0f);
    const float* w = &down.weights[static_cast<std::size_t>(y) * down.width];
    for (std::uint32_t k = 0; k < down.count[y]; ++k) {
      const float* src = &ring[static_cast<std::size_t>((down.first[y] + k) % ring_rows) * mid_row];
      for (std::size_t i = 0; i < mid_row; ++i) acc[i] += w[k] * src[i];
    }
    std::uint8_t* out = &result.pixels[static_cast<std::size_t>(y) * result.row_bytes()];
    for (std::size_t i = 0; i < mid_row; ++i) out[i] = round_to_byte(acc[i]);
  }
  return result;
}

}  // namespace kov::engines
