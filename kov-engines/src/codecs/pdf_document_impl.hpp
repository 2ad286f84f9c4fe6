#pragma once
// What a PdfDocument holds, for the modules that work on its objects. qpdf stays out of the public
// headers.

#include <memory>
#include <string>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "codecs/pdf_document.hpp"

namespace kov::engines {

struct PdfDocument::Impl {
  // The parsed file. qpdf reads it lazily from `bytes` and never copies them, so they live here.
  std::shared_ptr<const std::string> bytes;
  std::unique_ptr<QPDF> qpdf;
  // Set by every edit, so that a copy is made from the edited objects rather than the file.
  bool edited = false;
};

inline QPDFObjGen to_objgen(const PdfObjectKey& key) { return QPDFObjGen(key.number, key.generation); }

}  // namespace kov::engines
