#!/usr/bin/env bash
# The PDF engine resolves these PDFium entry points with dlsym; a library without one of them is unusable.
# Usage: check-pdfium.sh TOOLS_DIR
set -euo pipefail
lib="$1/libpdfium.so"
[[ -f $lib ]] || { echo "missing $lib: run scripts/setup" >&2; exit 1; }
exports="$(nm -D --defined-only "$lib" | awk '{print $NF}')"
status=0
for sym in FPDF_InitLibrary FPDF_LoadCustomDocument FPDF_GetLastError FPDF_GetPageCount FPDF_LoadPage \
    FPDF_ClosePage FPDF_CloseDocument FPDF_GetPageWidthF FPDF_GetPageHeightF FPDFBitmap_Create \
    FPDFBitmap_CreateEx FPDFBitmap_FillRect FPDFBitmap_GetBuffer FPDFBitmap_GetStride FPDFBitmap_Destroy \
    FPDF_RenderPageBitmap FPDFText_LoadPage FPDFText_CountChars FPDFText_GetText FPDFText_ClosePage; do
  grep -qx "$sym" <<<"$exports" || { echo "FAIL: $lib does not export $sym" >&2; status=1; }
done
exit "$status"
