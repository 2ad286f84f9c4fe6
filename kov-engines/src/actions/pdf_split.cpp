/*
 * Splits a PDF into parts by page range. It loads the source and turns the user's page specs into
 * ranges checked against its page count. It refuses a split that would only give back the whole
 * file. Each range is then written as its own PDF into a temporary output, and that output is
 * published under its final name. One range becomes a single file in the output folder, while
 * several go into a new folder named from the source. Work runs inside catch_failures, and every
 * failure comes back as an EngineError.
 */
#include <fmt/format.h>

#include <system_error>

#include "actions/pdf_actions.hpp"
#include "actions/pdf_job_guards.hpp"
#include "actions/pdf_render.hpp"
#include "kov/core/format.hpp"
#include "kov/core/lossy_text.hpp"
#include "kov/core/try.hpp"
#include "output/output_naming.hpp"
#include "output/output_publishing.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

// The base name of a lone part: its file name without any trailing ".pdf".
std::string part_base_name(std::string name) {
  while (name.ends_with(".pdf")) name.resize(name.size() - 4);
  // Every trailing ".pdf" has gone by now: "scan.pdf.pdf" becomes "scan". The match is
  // case-sensitive, so "scan.PDF" stays as it is.
  return name;
}

// Writes each range as its own PDF, in order, and checks for cancellation before each part. With
// one range the temporary's target file itself is rewritten; otherwise part j becomes a new file
// names[j] in the temporary folder, so `names` needs one entry per range.
[[nodiscard]] std::expected<void, EngineError> write_parts(const PdfDocument& document,
                                                           const std::vector<PageRange>& ranges,
                                                           const std::vector<std::string>& names, TempOutput& temp,
                                                           const CancelFlag& cancel, const ProgressFn& progress) {
  const std::size_t m = ranges.size();
  for (std::size_t j = 0; j < m; ++j) {
    if (cancel.is_set()) return std::unexpected(EngineError::cancelled());
    auto part = KOV_TRY(pdf_subset(document, ranges[j]));
    auto file = KOV_TRY(m == 1 ? temp.target().rewrite() : temp.create_part(names[j]));
    KOV_TRY(write_pdf_document(part, std::move(file)));
    // Progress is the fraction of parts finished: for 4 parts it reports 0.25, 0.5, 0.75 and 1.0,
    // with nothing before the first part is written.
    if (progress) progress(static_cast<double>(j + 1) / static_cast<double>(m));
  }
  return {};
}

}  // namespace

[[nodiscard]] std::expected<std::vector<std::filesystem::path>, EngineError> split_pdf(
    const EngineEnv& /*env*/, const std::filesystem::path& source, const std::vector<PageSpec>& pages,
    const std::filesystem::path& output_folder, const CancelFlag& cancel, const ProgressFn& progress) {
  return catch_failures([&]() -> std::expected<std::vector<std::filesystem::path>, EngineError> {
    auto document = KOV_TRY(load_pdf_document(source));
    const std::string name = lossy_path_text(source.filename());
    const std::uint64_t count = pdf_page_keys(document).size();

    // When split_ranges gives no ranges, the message names the page count, with "page" singular
    // for 1: "a.pdf has only 1 page".
    const std::optional<std::vector<PageRange>> ranges = split_ranges(pages, count);
    if (!ranges) {
      return std::unexpected(
          EngineError::message(fmt::format("{} has only {} page{}", name, count, count == 1 ? "" : "s")));
    }
    // One range covering 1..count would copy the source, so it is refused. A one-page file gets
    // "has only one page", and any other file gets "Those pages are the whole of".
    if (ranges->size() == 1 && ranges->front() == PageRange{1, count}) {
      return std::unexpected(EngineError::message(count == 1 ? fmt::format("{} has only one page", name)
                                                             : fmt::format("Those pages are the whole of {}", name)));
    }
    const std::vector<std::string> names = split_part_names(file_stem_string(source), *ranges);
    const bool single = ranges->size() == 1;
    // A lone part is named in the output folder after its part name without ".pdf". Several parts
    // get a folder named from the source.
    const Namer namer = single ? split_part_namer(output_folder, part_base_name(names.front()))
                               : split_folder_namer(source, output_folder);
    auto temp = KOV_TRY(create_temp_output(namer, single ? OutputKind::File : OutputKind::Folder));

    // Publishing starts only after every part is written, so a cancel or failure midway publishes
    // nothing.
    KOV_TRY(write_parts(document, *ranges, names, temp, cancel, progress));
    return publish_parts(temp, namer, single, names);
  });
}

}  // namespace kov::engines
