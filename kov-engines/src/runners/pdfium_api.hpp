#pragma once
// The part of PDFium's C interface this program calls, declared here from its documented calling
// conventions (the library is loaded at run time; none of its headers are used). Handles are
// opaque pointers; integers, floats and doubles are passed as PDFium's C functions take them.

namespace kov::engines::pdfium {

using Document = void*;
using Page = void*;
using Bitmap = void*;
using TextPage = void*;
using FormHandle = void*;

// The custom reader PDFium pulls a document through: the file's length, and a callback that fills
// `size` bytes from `position`, returning non-zero on success.
struct FileAccess {
  unsigned long file_length;
  int (*get_block)(void* param, unsigned long position, unsigned char* buffer, unsigned long size);
  void* param;
};

// The form-fill environment's table of host callbacks. We register none of them: the table is a
// version number followed by null callback slots (more than any version reads).
struct FormFillInfo {
  int version = 1;
  void* callbacks[64] = {};
};

// A rectangle in page space as PDFium reports it.
struct RectF {
  float left;
  float top;
  float right;
  float bottom;
};

// Rendering flags.
inline constexpr int kRenderAnnotations = 0x01;
inline constexpr int kRenderReverseByteOrder = 0x10;
// FPDF_GetLastError's value for a document that needs a password.
inline constexpr unsigned long kErrorPassword = 4;

struct Api {
  void (*InitLibrary)();
  Document (*LoadCustomDocument)(FileAccess* access, const char* password);
  unsigned long (*GetLastError)();
  void (*CloseDocument)(Document document);
  int (*GetPageCount)(Document document);
  Page (*LoadPage)(Document document, int index);
  void (*ClosePage)(Page page);
  float (*GetPageWidthF)(Page page);
  float (*GetPageHeightF)(Page page);
  int (*GetPageBoundingBox)(Page page, RectF* rect);
  Bitmap (*BitmapCreate)(int width, int height, int alpha);
  void (*BitmapFillRect)(Bitmap bitmap, int left, int top, int width, int height, unsigned long color);
  void* (*BitmapGetBuffer)(Bitmap bitmap);
  int (*BitmapGetWidth)(Bitmap bitmap);
  int (*BitmapGetHeight)(Bitmap bitmap);
  int (*BitmapGetStride)(Bitmap bitmap);
  int (*BitmapGetFormat)(Bitmap bitmap);
  void (*BitmapDestroy)(Bitmap bitmap);
  void (*RenderPageBitmap)(Bitmap bitmap, Page page, int start_x, int start_y, int size_x, int size_y, int rotate,
                           int flags);
  FormHandle (*InitFormFillEnvironment)(Document document, FormFillInfo* info);
  void (*ExitFormFillEnvironment)(FormHandle form);
  void (*FormOnAfterLoadPage)(Page page, FormHandle form);
  void (*FormOnBeforeClosePage)(Page page, FormHandle form);
  void (*FormDraw)(FormHandle form, Bitmap bitmap, Page page, int start_x, int start_y, int size_x, int size_y,
                   int rotate, int flags);
  TextPage (*TextLoadPage)(Page page);
  void (*TextClosePage)(TextPage text);
  int (*TextGetBoundedText)(TextPage text, double left, double top, double right, double bottom, unsigned short* buffer,
                            int buffer_length);
};

// PDFium's bitmap format number for 32-bit BGRA.
inline constexpr int kBitmapBgra = 4;

}  // namespace kov::engines::pdfium
