#pragma once
// Helpers for the document tests: the pinned pandoc from the source tree's ".tools" to make
// documents from HTML at test time, and a plain-text view of any document (pandoc for documents,
// pdftotext for PDF).

#include <filesystem>
#include <string>
#include <vector>

#include "image_test_support.hpp"
#include "test_support.hpp"
#include "tool_folders.hpp"

namespace kov::testing {

// pandoc from the pinned tools, e.g. to make a docx from an HTML fixture. True on success.
inline bool pinned_pandoc(std::vector<std::string> args) {
  args.insert(args.begin(), (repo_tools_dir() / "pandoc").string());
  return run_command(args).status == 0;
}

// What a reader sees in a document: pdftotext for PDF, pandoc's plain writer for the rest.
inline std::string document_plain_text(const std::filesystem::path& file, const std::string& pandoc_reader) {
  if (pandoc_reader == "pdf") return run_command({"pdftotext", "-layout", file.string(), "-"}).out;
  return run_command({(repo_tools_dir() / "pandoc").string(), "-f", pandoc_reader, "-t", "plain", file.string()}).out;
}

}  // namespace kov::testing
