#pragma once
// CodecError: why an in-process codec (JPEG, PNG, zip) gave no result. The detail is the text a log,
// a toast or a test reads; engines hand it upward as Failed through failed_from.

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "kov/engines/engine_error.hpp"

namespace kov::engines {

struct CodecError {
  enum class Kind : std::uint8_t {
    Unsupported,  // the caller's input is of a shape the codec does not take
    Corrupt,      // the library refused the data (its own text)
    Io,           // the file system failed (the system's text)
  };

  Kind kind = Kind::Corrupt;
  std::string detail;

  static CodecError unsupported(std::string detail) { return {Kind::Unsupported, std::move(detail)}; }
  static CodecError corrupt(std::string detail) { return {Kind::Corrupt, std::move(detail)}; }
  static CodecError io(std::string detail) { return {Kind::Io, std::move(detail)}; }

  friend bool operator==(const CodecError&, const CodecError&) = default;
};

// How an engine hands a codec failure upward: Failed with its detail.
inline EngineError failed_from(const CodecError& error) { return EngineError::failed(error.detail); }
inline EngineError into_error(std::type_identity<EngineError>, const CodecError& error) { return failed_from(error); }

}  // namespace kov::engines
