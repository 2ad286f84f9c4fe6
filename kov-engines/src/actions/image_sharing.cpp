#include <fmt/format.h>

#include <array>
#include <optional>
#include <vector>

#include "actions/image_actions.hpp"
#include "actions/image_decode.hpp"
#include "actions/image_encode.hpp"
#include "base/file_writer.hpp"
#include "kov/core/try.hpp"
#include "kov/engines/engine_env.hpp"
#include "kov/engines/engine_error.hpp"
#include "kov/engines/engine_types.hpp"
#include "runners/vips_header.hpp"
#include "runners/vips_tool.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

// Longest side in pixels for each step below the image's own size.
constexpr std::array<std::uint32_t, 6> kSizeLadder = {2560, 2048, 1600, 1280, 1024, 800};

struct Candidate {
  Format format;
  std::uint32_t quality;
};

constexpr std::array<Candidate, 1> kAlphaCandidates = {Candidate{Format::Png, 0}};
constexpr std::array<Candidate, 3> kOpaqueCandidates = {Candidate{Format::Jpg, 80}, Candidate{Format::Jpg, 65},
                                                        Candidate{Format::Jpg, 50}};

std::vector<std::uint32_t> size_steps(std::uint32_t first) {
  std::vector<std::uint32_t> steps{first};
  for (const std::uint32_t s : kSizeLadder) {
    if (s < first) steps.push_back(s);
  }
  return steps;
}

[[nodiscard]] std::expected<void, EngineError> deliver(const std::filesystem::path& candidate,
                                                       const OutputTarget& output) {
  KOV_TRY(output.copy_from(candidate));
  return {};
}

}  // namespace

[[nodiscard]] EngineResult share_image(const EngineJob& job) {
  const ToolDirs& tools = job.env.tools;
  const OutputTarget& output = job.output;
  const CancelFlag& cancel = job.cancel;
  const std::uint64_t budget = std::get<act::CompressForSharing>(job.action).target_bytes;
  const auto decoded_source = KOV_TRY(decode_source(job.env, job.source.path, job.source.format, cancel));
  const auto& [tool, work, decoded] = decoded_source;

  // A side that cannot be read counts as the top of the ladder.
  const auto header = read_image_header(tools, cancel, decoded).value_or(ImageHeader{});
  const std::uint32_t w = header.width.value_or(kSizeLadder[0]);
  const std::uint32_t h = header.height.value_or(kSizeLadder[0]);
  const std::uint32_t first = std::min(std::max(w, h), kSizeLadder[0]);
  // The entry named the output after the source's bands (pick_jpg_or_png); the candidates follow
  // the same answer, since decoding may change the band count (8-bit CIELab holds four bands that
  // become three).
  const bool alpha = pick_jpg_or_png(tools, job.source.path) == Format::Png;
  const std::span<const Candidate> candidates =
      alpha ? std::span<const Candidate>(kAlphaCandidates) : std::span<const Candidate>(kOpaqueCandidates);

  struct Best {
    std::filesystem::path path;
    std::uintmax_t size;
  };
  std::optional<Best> best;
  const std::vector<std::uint32_t> steps = size_steps(first);
  for (std::size_t k = 0; k < steps.size(); ++k) {
    if (cancel.is_set()) return std::unexpected(EngineError::cancelled());
    // Every step starts again from the decoded image, never from a smaller step.
    const std::filesystem::path scaled = work.path() / fmt::format("s{}.v", k);
    if (auto run = run_vips(tool, {"thumbnail", path_to_string(decoded), path_to_string(scaled),
                                   fmt::format("{}", steps[k]), "--size", "down"});
        !run) {
      return run;
    }
    for (std::size_t j = 0; j < candidates.size(); ++j) {
      const std::filesystem::path c = work.path() / fmt::format("c{}-{}", k, j);
      KOV_TRY(encode_image(tool, scaled, candidates[j].format, candidates[j].quality, Metadata::Drop, c, work.path()));
      std::error_code ec;
      const std::uintmax_t n = std::filesystem::file_size(c, ec);
      if (ec) return std::unexpected(failed_from(ec));
      if (n <= budget) return deliver(c, output);
      if (!best || n < best->size) best = Best{c, n};
    }
  }
  // Nothing fits: the smallest candidate made is still the best the user can get.
  return deliver(best->path, output);
}

}  // namespace kov::engines
