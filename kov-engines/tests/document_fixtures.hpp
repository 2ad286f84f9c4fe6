#pragma once
// Helpers for the document tests: the pinned pandoc and typst in the source tree's ".tools",
// documents made from HTML at test time, fake tools that record how they were called, and a
// plain-text view of any document (pandoc for documents, pdftotext for PDF).

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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

inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Runs a command line built by the test (quoted paths only) and returns its standard output.
inline std::string command_output(const std::string& command, int* exit_code = nullptr) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int status = ::pclose(p);
    if (exit_code != nullptr) *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return out;
}

// pandoc from the pinned tools, e.g. to make a docx from an HTML fixture. True on success.
inline bool pinned_pandoc(const std::vector<std::string>& args) {
  std::string command = shell_quote((pinned_tools_dir() / "pandoc").string());
  for (const auto& a : args) command += " " + shell_quote(a);
  int rc = -1;
  command_output(command + " 2>/dev/null", &rc);
  return rc == 0;
}

// What a reader sees in a document: pdftotext for PDF, pandoc's plain writer for the rest.
inline std::string document_plain_text(const std::filesystem::path& file, const std::string& pandoc_reader) {
  if (pandoc_reader == "pdf") return command_output("pdftotext -layout " + shell_quote(file.string()) + " - 2>/dev/null");
  return command_output(shell_quote((pinned_tools_dir() / "pandoc").string()) + " -f " + pandoc_reader + " -t plain " +
                        shell_quote(file.string()) + " 2>/dev/null");
}

// A stand-in tool: a shell script with the given body, made executable.
inline void write_script(const std::filesystem::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body, 0755);
}

}  // namespace kov::testing
