#pragma once
// Helpers for the document tests: the pinned pandoc and typst in the source tree's ".tools",
// documents made from HTML at test time, stand-in tools, and a plain-text view of any document
// (pandoc for documents, pdftotext for PDF).

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "image_test_support.hpp"
#include "kov/engines/engine_env.hpp"
#include "test_support.hpp"

namespace kov::testing {

inline std::filesystem::path pinned_tools_dir() {
  const char* source = std::getenv("KOV_SOURCE_DIR");
  return std::filesystem::path(source != nullptr ? source : ".") / ".tools";
}

inline EngineEnv env_with_tool_dirs(std::vector<std::filesystem::path> dirs,
                                    const std::filesystem::path& downloads = "Downloads") {
  return EngineEnv{ToolDirs{std::move(dirs), std::nullopt}, downloads};
}

// The pinned tools only; no install folder, so nothing is ever downloaded.
inline EngineEnv pinned_env() { return env_with_tool_dirs({pinned_tools_dir()}); }

// pandoc from the pinned tools, e.g. to make a docx from an HTML fixture. True on success.
inline bool pinned_pandoc(std::vector<std::string> args) {
  args.insert(args.begin(), (pinned_tools_dir() / "pandoc").string());
  return run_command(args).status == 0;
}

// What a reader sees in a document: pdftotext for PDF, pandoc's plain writer for the rest.
inline std::string document_plain_text(const std::filesystem::path& file, const std::string& pandoc_reader) {
  if (pandoc_reader == "pdf") return run_command({"pdftotext", "-layout", file.string(), "-"}).out;
  return run_command({(pinned_tools_dir() / "pandoc").string(), "-f", pandoc_reader, "-t", "plain", file.string()}).out;
}

// A stand-in tool: a shell script with the given body, made executable.
inline void write_script(const std::filesystem::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body, 0755);
}

}  // namespace kov::testing
