#include <fmt/format.h>

#include <array>
#include <optional>
#include <vector>

#include "actions/animation_sharing.hpp"
#include "actions/image_actions.hpp"
#include "actions/image_decode.hpp"
#include "actions/image_encode.hpp"
#include "actions/image_progress.hpp"
#include "actions/image_write.hpp"
#include "actions/sharing_ladder.hpp"
#include "base/file_writer.hpp"
#include "kov/core/try.hpp"
#include "kov/engines/engine_env.hpp"
#include "kov/engines/engine_error.hpp"
#include "kov/engines/engine_types.hpp"
#include "kov/engines/tool_run.hpp"
#include "kov/engines/work_dir.hpp"
#include "runners/vips_header.hpp"
#include "runners/vips_tool.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

struct Candidate {
  Format format;
  std::uint32_t quality;
  // Compress's palette PNG (the quality is not used): a truecolour PNG is rarely smaller than
  // the PNG it came from, and the job would end "already optimized" with nothing gained.
  bool palette = false;
};

constexpr std::array<Candidate, 1> kAlphaCandidates = {Candidate{Format::Png, 0, true}};
constexpr std::array<Candidate, 3> kOpaqueCandidates = {Candidate{Format::Jpg, 80}, Candidate{Format::Jpg, 65},
                                                        Candidate{Format::Jpg, 50}};

// The part of a sharing job that decoding the source takes.
constexpr double kDecodeShare = 0.2;

[[nodiscard]] std::expected<void, EngineError> deliver(const std::filesystem::path& candidate,
                                                       const OutputTarget& output) {
  KOV_TRY(output.copy_from(candidate));
  return {};
}

// The candidates made so far: the first that fits the budget is delivered at once; when nothing
// fits, the smallest (the earlier of two of one size).
class CandidateSearch {
 public:
  CandidateSearch(std::uint64_t budget, const OutputTarget& output) : budget_(budget), output_(output) {}

  // Delivered (true), or kept in mind (false).
  [[nodiscard]] std::expected<bool, EngineError> offer(const std::filesystem::path& candidate) {
    std::error_code ec;
    const std::uintmax_t n = std::filesystem::file_size(candidate, ec);
    if (ec) return std::unexpected(failed_from(ec));
    if (n <= budget_) {
      KOV_TRY(deliver(candidate, output_));
      return true;
    }
    if (!best_ || n < best_->size) best_ = Best{candidate, n};
    return false;
  }

  // Nothing fits: the smallest candidate made is still the best the user can get.
  [[nodiscard]] EngineResult deliver_best() const { return deliver(best_->path, output_); }

 private:
  struct Best {
    std::filesystem::path path;
    std::uintmax_t size;
  };
  std::uint64_t budget_;
  const OutputTarget& output_;
  std::optional<Best> best_;
};

}  // namespace

[[nodiscard]] EngineResult share_image(const EngineJob& job) {
  const ToolDirs& tools = job.env.tools;
  const CancelFlag& cancel = job.cancel;
  const std::uint64_t budget = std::get<act::CompressForSharing>(job.action).target_bytes;
  const JobProgress progress(job.progress);
  // The entry named the output after the same answer.
  const Format format = shared_image_format(tools, job.source.path, job.source.format);
  if (format == Format::Gif) return share_animation(job, budget, progress);

  auto decoded_source =
      KOV_TRY(decode_source(job.env, job.source.path, job.source.format, cancel, progress.part(0, kDecodeShare)));
  auto& [tool, work, decoded] = decoded_source;
  const auto header = read_image_header(tools, cancel, decoded).value_or(ImageHeader{});
  // The candidates follow the entry's answer, since decoding may change the band count (8-bit
  // CIELab holds four bands that become three).
  const bool alpha = format == Format::Png;
  const std::span<const Candidate> candidates =
      alpha ? std::span<const Candidate>(kAlphaCandidates) : std::span<const Candidate>(kOpaqueCandidates);

  CandidateSearch search(budget, job.output);
  const std::vector<std::uint32_t> steps = size_steps(first_size(header));
  // The steps share the rest of the job evenly; one that fits ends it early.
  const double step_share = (1 - kDecodeShare) / static_cast<double>(steps.size());
  for (std::size_t k = 0; k < steps.size(); ++k) {
    if (cancel.is_set()) return std::unexpected(EngineError::cancelled());
    const double step_start = kDecodeShare + step_share * static_cast<double>(k);
    // Every step starts again from the decoded image, never from a smaller step.
    const std::filesystem::path scaled = work.path() / fmt::format("s{}.v", k);
    tool.progress = progress.part(step_start, step_start + step_share / 2);
    if (auto run = run_vips(tool, {"thumbnail", path_to_string(decoded), path_to_string(scaled),
                                   fmt::format("{}", steps[k]), "--size", "down"});
        !run) {
      return run;
    }
    tool.progress = progress.part(step_start + step_share / 2, step_start + step_share);
    for (std::size_t j = 0; j < candidates.size(); ++j) {
      const std::filesystem::path c = work.path() / fmt::format("c{}-{}", k, j);
      if (candidates[j].palette) {
        KOV_TRY(vips_save_with(tool, palette_png_saver(), scaled, Metadata::Drop, c));
      } else {
        KOV_TRY(
            encode_image(tool, scaled, candidates[j].format, candidates[j].quality, Metadata::Drop, c, work.path()));
      }
      if (KOV_TRY(search.offer(c))) return {};
    }
  }
  return search.deliver_best();
}

}  // namespace kov::engines
