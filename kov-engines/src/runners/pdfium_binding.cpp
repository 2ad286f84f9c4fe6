#include "runners/pdfium_binding.hpp"

#include <dlfcn.h>

#include <optional>

namespace kov::engines {

namespace {

// Fills `api` from the loaded library; false when any function is missing.
bool install(void* library, pdfium::Api& api) {
  bool complete = true;
  auto get = [&](auto& slot, const char* name) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(library, name));
    if (slot == nullptr) complete = false;
  };
  get(api.InitLibrary, "FPDF_InitLibrary");
  get(api.LoadCustomDocument, "FPDF_LoadCustomDocument");
  get(api.GetLastError, "FPDF_GetLastError");
  get(api.CloseDocument, "FPDF_CloseDocument");
  get(api.GetPageCount, "FPDF_GetPageCount");
  get(api.LoadPage, "FPDF_LoadPage");
  get(api.ClosePage, "FPDF_ClosePage");
  get(api.GetPageWidthF, "FPDF_GetPageWidthF");
  get(api.GetPageHeightF, "FPDF_GetPageHeightF");
  get(api.GetPageBoundingBox, "FPDF_GetPageBoundingBox");
  get(api.BitmapCreate, "FPDFBitmap_Create");
  get(api.BitmapFillRect, "FPDFBitmap_FillRect");
  get(api.BitmapGetBuffer, "FPDFBitmap_GetBuffer");
  get(api.BitmapGetWidth, "FPDFBitmap_GetWidth");
  get(api.BitmapGetHeight, "FPDFBitmap_GetHeight");
  get(api.BitmapGetStride, "FPDFBitmap_GetStride");
  get(api.BitmapGetFormat, "FPDFBitmap_GetFormat");
  get(api.BitmapDestroy, "FPDFBitmap_Destroy");
  get(api.RenderPageBitmap, "FPDF_RenderPageBitmap");
  get(api.InitFormFillEnvironment, "FPDFDOC_InitFormFillEnvironment");
  get(api.ExitFormFillEnvironment, "FPDFDOC_ExitFormFillEnvironment");
  get(api.FormOnAfterLoadPage, "FORM_OnAfterLoadPage");
  get(api.FormOnBeforeClosePage, "FORM_OnBeforeClosePage");
  get(api.FormDraw, "FPDF_FFLDraw");
  get(api.TextLoadPage, "FPDFText_LoadPage");
  get(api.TextClosePage, "FPDFText_ClosePage");
  get(api.TextGetBoundedText, "FPDFText_GetBoundedText");
  return complete;
}

std::optional<pdfium::Api> load(const ToolDirs& tools) {
  const std::optional<std::filesystem::path> folder = find_pdfium(tools);
  if (!folder) return std::nullopt;
  const std::filesystem::path path = *folder / pdfium_library_name("pdfium");
  // By full path, so the dynamic loader never searches for it. Never unloaded.
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return std::nullopt;
  pdfium::Api api{};
  if (!install(library, api)) {
    ::dlclose(library);
    return std::nullopt;
  }
  api.InitLibrary();
  return api;
}

// The PDFium lock. Guards no data: it serialises every use of the library, one whole operation
// (open, pages, close) at a time. Output naming takes its own lock inside this one, never the
// reverse; nothing else is locked inside it.
std::mutex& pdfium_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

const pdfium::Api* bind_pdfium(const ToolDirs& tools) {
  // Built once by the first caller (concurrent first callers wait for it), never rebuilt.
  static const std::optional<pdfium::Api> api = load(tools);
  return api ? &*api : nullptr;
}

[[nodiscard]] std::expected<PdfiumSession, EngineError> enter_pdfium(const ToolDirs& tools) {
  const pdfium::Api* api = bind_pdfium(tools);
  if (api == nullptr) return std::unexpected(EngineError::not_found("PDFium"));
  return PdfiumSession(*api, std::unique_lock(pdfium_lock()));
}

}  // namespace kov::engines
