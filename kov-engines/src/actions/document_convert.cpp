#include "actions/document_convert.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "actions/document_filter.hpp"
#include "actions/document_text.hpp"
#include "base/file_writer.hpp"
#include "codecs/docx_writer.hpp"
#include "kov/core/try.hpp"
#include "kov/engines/documents.hpp"
#include "kov/engines/whole_file.hpp"
#include "kov/engines/work_dir.hpp"
#include "runners/pandoc_runner.hpp"
#include "runners/typst_runner.hpp"
#include "runners/vips_tool.hpp"
#include "tools/tool_install.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

namespace fs = std::filesystem;

// typst picks a serif font of its own when the named one is missing; DejaVu Sans is on every
// desktop we run on.
constexpr std::string_view kMainFont = "mainfont=DejaVu Sans";

// pandoc runs in the work folder (the filter writes the images a PDF keeps into its current
// folder), so every path it gets must stand on its own.
std::string pandoc_path_arg(const fs::path& path) {
  std::error_code ec;
  const fs::path whole = fs::absolute(path, ec);
  return path_to_string(ec ? path : whole);
}

}  // namespace

std::optional<std::string_view> pandoc_reader(Format source) {
  switch (source) {
    case Format::Txt: return "html";
    case Format::Docx: return "docx";
    case Format::Rtf: return "rtf";
    case Format::Html: return "html";
    case Format::Odt: return "odt";
    default: return std::nullopt;
  }
}

std::optional<std::string_view> pandoc_writer(Format target) {
  switch (target) {
    case Format::Txt: return "plain";
    case Format::Docx: return "docx";
    case Format::Rtf: return "rtf";
    case Format::Html: return "html";
    default: return std::nullopt;
  }
}

[[nodiscard]] std::expected<void, EngineError> convert_document(const EngineEnv& env, const fs::path& source,
                                                                Format source_format, const Action& action,
                                                                const OutputTarget& output, const CancelFlag& cancel) {
  const auto* convert = std::get_if<act::Convert>(&action);
  if (convert == nullptr) return std::unexpected(unsupported_error(action, source));
  const Format target = convert->target;

  if (source_format == Format::Txt && target == Format::Docx) {
    auto text = KOV_TRY(read_text_file(source));
    return write_docx_from_text(text, output);
  }

  const auto reader = pandoc_reader(source_format);
  if (!reader) return std::unexpected(unsupported_error(action, source));

  auto pandoc = KOV_TRY(ensure_tool(env.tools, "pandoc", cancel));

  auto work = KOV_TRY(make_work_dir(env.scratch_root));

  fs::path input = source;
  if (source_format == Format::Txt) {
    auto text = KOV_TRY(read_text_file(source));
    input = work / "text.html";
    const std::string page = fmt::format("<!doctype html><meta charset=\"utf-8\">\n{}", text_to_html(text));
    if (auto written = write_whole_file(input, page); !written) return std::unexpected(failed_from(written.error()));
  }

  // The sandbox keeps pandoc's readers and writers to the files named here; the filter turns every
  // image that would have to be fetched or read from elsewhere into its description first.
  const fs::path filter = KOV_TRY(write_document_filter(work.path()));
  std::vector<std::string> args = {
      "--sandbox", "-f", std::string(*reader), pandoc_path_arg(input), "--lua-filter", pandoc_path_arg(filter)};
  if (target == Format::Pdf) {
    // pandoc writes the typst source and typst typesets it with the work folder as its root:
    // pandoc's own PDF route would fetch images outside its sandbox and let typst read from "/".
    auto typst = KOV_TRY(ensure_tool(env.tools, "typst", cancel));
    const fs::path source_typ = work / "out.typ";
    args.insert(args.end(), {"-t", "typst", "-s", "-o", pandoc_path_arg(source_typ), "-V", std::string(kMainFont)});
    KOV_TRY(run_pandoc(pandoc, args, work.path(), source, cancel));
    return run_typst(typst, work.path(), source_typ, output, cancel);
  }

  const auto writer = pandoc_writer(target);
  if (!writer) return std::unexpected(unsupported_error(action, source));
  // The writer is named: pandoc would otherwise pick it from the output's name.
  args.insert(args.end(), {"-t", std::string(*writer), "-o", output.tool_path_arg()});
  if (target == Format::Html) {
    args.insert(args.end(), {"-s", "--metadata", fmt::format("title={}", file_stem_string(source))});
  }
  // Without -s pandoc writes an RTF fragment (no header, font or colour table) that word
  // processors refuse.
  if (target == Format::Rtf) args.emplace_back("-s");
  return run_pandoc(pandoc, args, work.path(), source, cancel, output.handed_fd());
}

[[nodiscard]] EngineResult convert_document_file(const EngineJob& job) {
  return convert_document(job.env, job.source.path, job.source.format, job.action, job.output, job.cancel);
}

}  // namespace kov::engines
