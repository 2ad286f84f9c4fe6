#include "actions/document_convert.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "codecs/docx_writer.hpp"
#include "actions/document_text.hpp"
#include "runners/pandoc_runner.hpp"
#include "tools/tool_install.hpp"
#include "runners/vips_tool.hpp"
#include "kov/engines/job_support.hpp"
#include "kov/core/try.hpp"

namespace kov {
namespace {

namespace fs = std::filesystem;

// typst picks a serif font of its own when the named one is missing; DejaVu Sans is on every
// desktop we run on.
constexpr std::string_view kMainFont = "mainfont=DejaVu Sans";

// pandoc runs in the work folder (it writes the typst source of a PDF into its current folder),
// so every path it gets must stand on its own.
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

std::expected<void, EngineError> convert_document(const EngineEnv& env, const fs::path& source, Format source_format,
                                                  const Action& action, const fs::path& output,
                                                  const CancelFlag& cancel) {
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

  auto work = KOV_TRY(make_work_dir());

  fs::path input = source;
  if (source_format == Format::Txt) {
    auto text = KOV_TRY(read_text_file(source));
    input = work / "text.html";
    const std::string page = fmt::format("<!doctype html><meta charset=\"utf-8\">\n{}", text_to_html(text));
    if (auto written = write_whole_file(input, page); !written) return std::unexpected(failed_from(written.error()));
  }

  // The sandbox keeps a document from making pandoc read other local files or fetch addresses
  // (and pack what it got into the output); only the files named here are read.
  std::vector<std::string> args = {"--sandbox", "-f", std::string(*reader), pandoc_path_arg(input)};
  if (target == Format::Pdf) {
    const fs::path pdf = work / "out.pdf";
    auto typst = KOV_TRY(ensure_tool(env.tools, "typst", cancel));
    // typst reads images only below its root, which would be the work folder, while pandoc puts
    // a document's images in a folder of the system's temporary folder.
    args.insert(args.end(), {"--pdf-engine", pandoc_path_arg(typst), "--pdf-engine-opt", "--root=/", "-o",
                             pandoc_path_arg(pdf), "-V", std::string(kMainFont)});
    KOV_TRY(run_pandoc(pandoc, args, work.path(), source, cancel));
    std::error_code ec;
    fs::copy_file(pdf, output, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(failed_from(ec));
    return {};
  }

  const auto writer = pandoc_writer(target);
  if (!writer) return std::unexpected(unsupported_error(action, source));
  args.insert(args.end(), {"-t", std::string(*writer), "-o", pandoc_path_arg(output)});
  if (target == Format::Html) {
    args.insert(args.end(), {"-s", "--metadata", fmt::format("title={}", file_stem_string(source))});
  }
  return run_pandoc(pandoc, args, work.path(), source, cancel);
}

EngineResult convert_document_file(const EngineJob& job) {
  return convert_document(job.env, job.source.path, job.source.format, job.action, job.output, job.cancel);
}

}  // namespace kov
