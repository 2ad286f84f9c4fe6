#include <fmt/format.h>

#include <array>
#include <optional>
#include <vector>

#include "actions/image_actions.hpp"
#include "actions/image_decode.hpp"
#include "actions/image_encode.hpp"
#include "actions/image_progress.hpp"
#include "actions/image_write.hpp"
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

// Longest side in pixels for each step below the image's own size.
constexpr std::array<std::uint32_t, 6> kSizeLadder = {2560, 2048, 1600, 1280, 1024, 800};

struct Candidate {
  Format format;
  std::uint32_t quality;
};

constexpr std::array<Candidate, 1> kAlphaCandidates = {Candidate{Format::Png, 0}};
constexpr std::array<Candidate, 3> kOpaqueCandidates = {Candidate{Format::Jpg, 80}, Candidate{Format::Jpg, 65},
                                                        Candidate{Format::Jpg, 50}};

// The part of a sharing job that decoding the source takes.
constexpr double kDecodeShare = 0.2;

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

// The longest side of the first size step: the picture's own, at most the top of the ladder (also
// when a side cannot be read).
std::uint32_t first_size(const ImageHeader& header) {
  const std::uint32_t w = header.width.value_or(kSizeLadder[0]);
  const std::uint32_t h = header.height.value_or(kSizeLadder[0]);
  return std::min(std::max(w, h), kSizeLadder[0]);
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

// An animation as one GIF per size step, scaled frame by frame straight from the source (every
// frame decoded at once could fill the temporary folder), every frame and its timing kept.
[[nodiscard]] EngineResult share_animation(const EngineJob& job, std::uint64_t budget, const JobProgress& progress) {
  const std::filesystem::path& input = job.source.path;
  VipsTool tool = KOV_TRY(find_vips(job.env.tools, job.cancel));
  const WorkDir work = KOV_TRY(make_work_dir(job.env.scratch_root));
  const auto header = read_image_header(tool.tools, job.cancel, input).value_or(ImageHeader{});
  const std::vector<std::uint32_t> steps = size_steps(first_size(header));
  const std::string name = vips_stdout_name(palette_gif_saver(), Metadata::Drop, vips_strip_option(tool.vips));
  CandidateSearch search(budget, job.output);
  for (std::size_t k = 0; k < steps.size(); ++k) {
    if (job.cancel.is_set()) return std::unexpected(EngineError::cancelled());
    const std::filesystem::path c = work.path() / fmt::format("c{}-0.gif", k);
    tool.progress = progress.part(static_cast<double>(k) / static_cast<double>(steps.size()),
                                  static_cast<double>(k + 1) / static_cast<double>(steps.size()));
    const auto run = KOV_TRY(run_vips_watched(tool, {"thumbnail", every_frame_of(input).native(),
                                                     path_to_string(work.path() / fmt::format("c{}-0", k)) + name,
                                                     fmt::format("{}", steps[k]), "--size", "down"}));
    if (!run.success) {
      if (run.write_failed) return std::unexpected(EngineError::failed(tool_failure_text(run.stderr_tail)));
      return std::unexpected(unreadable_error(input));
    }
    // A frame lost on the way is the source's: it could not be read whole.
    if (vipsheader_u32(tool.tools, job.cancel, c, "n-pages") != header.pages) {
      if (job.cancel.is_set()) return std::unexpected(EngineError::cancelled());
      return std::unexpected(unreadable_error(input));
    }
    if (KOV_TRY(search.offer(c))) return {};
  }
  return search.deliver_best();
}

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
      KOV_TRY(encode_image(tool, scaled, candidates[j].format, candidates[j].quality, Metadata::Drop, c, work.path()));
      if (KOV_TRY(search.offer(c))) return {};
    }
  }
  return search.deliver_best();
}

}  // namespace kov::engines
