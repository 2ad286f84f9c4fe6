#pragma once
// PDFium, loaded once per process from the tool folders, and the one lock every use of it holds.

#include <expected>
#include <mutex>

#include "kov/engines/engine_error.hpp"
#include "kov/engines/tool_dirs.hpp"
#include "runners/pdfium_api.hpp"

namespace kov::engines {

// The library's functions when it was found and loaded, else none. Loads it from that call's tool
// folders the first time; the outcome, either way, stands for the rest of the process.
const pdfium::Api* bind_pdfium(const ToolDirs& tools);

// One whole PDFium operation: holds the PDFium lock from before a document is opened until after
// it is closed, so only one thread of the process uses PDFium at a time. Documents and pages
// opened under a session must not outlive it.
class PdfiumSession {
 public:
  PdfiumSession(const pdfium::Api& api, std::unique_lock<std::mutex> lock) : api_(&api), lock_(std::move(lock)) {}
  const pdfium::Api& api() const { return *api_; }

 private:
  const pdfium::Api* api_;
  std::unique_lock<std::mutex> lock_;
};

// The gate before every PDFium operation: NotFound("PDFium") when the library is not available,
// else a session holding the lock.
[[nodiscard]] std::expected<PdfiumSession, EngineError> enter_pdfium(const ToolDirs& tools);

}  // namespace kov::engines
