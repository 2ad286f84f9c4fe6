/*
 * Extracts a tool's program and shared libraries from a downloaded zip into one flat install
 * folder. The walk over the archive checks each entry's name with is_safe_archive_path and
 * archive_entry_file_name, lower-cases the last component with unicode_lower, and keeps the entry
 * only if that equals `tool` or passes is_library_file_name. write_entry writes a kept entry to
 * "<lower>.tmp" with its mode. A library is renamed to its own-case name at once, while the
 * program's temporary is renamed to `tool` only after the whole walk succeeded.
 */
#include "tools/tool_archive.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cwctype>
#include <system_error>
#include <vector>

#include "base/file_writer.hpp"
#include "codecs/zip_reader.hpp"
#include "kov/core/lossy_text.hpp"
#include "kov/core/try.hpp"
#include "kov/core/utf8.hpp"
#include "kov/engines/engine_error.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

namespace fs = std::filesystem;

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Splits on either separator and keeps empty parts: "a//b/" gives "a", "", "b", "". An empty name
// gives one empty part, so the result is never empty and back() always exists.
std::vector<std::string_view> components(std::string_view name) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || is_separator(name[i])) {
      out.push_back(name.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// The C.UTF-8 character tables, made once; the process's own locale is never changed.
locale_t utf8_ctype() {
  // Null when the system has no C.UTF-8 locale; unicode_lower then lowers ASCII only.
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

CodecError io_error(std::error_code ec) { return CodecError::io(ec.message()); }

// Writes the reader's current entry to `tmp`, created afresh (never through a planted link)
// with exactly `mode`. A failure removes the half-written file.
[[nodiscard]] std::expected<void, CodecError> write_entry(ZipReader& reader, const fs::path& tmp, mode_t mode) {
  (void)::unlink(tmp.c_str());
  auto file = FileWriter::create_private(tmp, FileWriter::Existing::Fail);
  if (!file) return std::unexpected(io_error(file.error()));
  auto result = reader.read_entry([&file](std::span<const char> piece) -> std::expected<void, CodecError> {
    if (auto written = file->write(std::string_view(piece.data(), piece.size())); !written)
      return std::unexpected(io_error(written.error()));
    return {};
  });
  // The mode is set on the open descriptor, and only when the copy succeeded.
  if (result && ::fchmod(file->fd(), mode) != 0) result = std::unexpected(CodecError::io(errno_code(errno).message()));
  // A close error is reported only when nothing failed before it, so the first error wins.
  if (auto closed = file->close(); !closed && result) result = std::unexpected(io_error(closed.error()));
  if (!result) (void)::unlink(tmp.c_str());
  return result;
}

}  // namespace

bool is_safe_archive_path(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return false;
  if (!name.empty() && is_separator(name[0])) return false;
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    return false;
  }
  // Counts folders entered minus folders left: "a/../b" runs 1, 0, 1 and passes, while "a/../../b"
  // reaches -1 at the second ".." and fails. Empty and "." parts change nothing.
  long depth = 0;
  for (std::string_view part : components(name)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (--depth < 0) return false;
    } else {
      ++depth;
    }
  }
  return true;
}

std::optional<std::string_view> archive_entry_file_name(std::string_view name) {
  const auto parts = components(name);
  const std::string_view last = parts.back();
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return last;
}

std::string unicode_lower(std::string_view utf8) {
  const locale_t loc = utf8_ctype();
  std::string out;
  out.reserve(utf8.size());
  for (char32_t cp : code_points(lossy_utf8(utf8))) {
    char32_t lower = cp;
    if (cp < 0x80) {
      if (cp >= 'A' && cp <= 'Z') lower = cp + ('a' - 'A');
    } else if (loc != static_cast<locale_t>(nullptr)) {
      lower = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc));
    }
    append_utf8(out, lower);
  }
  return out;
}

bool is_library_file_name(std::string_view lower) {
  if (lower.ends_with(".so")) return true;
  const auto at = lower.find(".so.");
  if (at == std::string_view::npos) return false;
  // "libz.so.1.2" leaves "1.2" and passes; "libz.so.x" and "libz.so." fail.
  const std::string_view version = lower.substr(at + 4);
  if (version.empty()) return false;
  for (char c : version) {
    if (!(c == '.' || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

[[nodiscard]] std::expected<void, EngineError> extract_tool_archive(const fs::path& archive, std::string_view tool,
                                                                    const fs::path& install_dir) {
  auto reader = KOV_TRY(ZipReader::open(archive));

  // The program's finished temporary waits here until everything else has been placed, so that
  // a half install is never found as an installed tool.
  std::optional<fs::path> program_tmp;

  auto walked = reader.for_each([&](const ZipEntryInfo& entry) -> std::expected<bool, CodecError> {
    if (entry.name.empty() || is_separator(entry.name.back())) return true;
    if (!is_safe_archive_path(entry.name) || entry.is_link()) return true;
    const auto last = archive_entry_file_name(entry.name);
    if (!last) return true;
    const std::string lower = unicode_lower(lossy_utf8(*last));
    const bool is_program = lower == tool;
    if (!is_program && !is_library_file_name(lower)) return true;

    // The temporary uses the lower-cased name and the final file the archive's own case. Two
    // libraries differing only in case share one temporary, and each is renamed away before the
    // next entry is written.
    const fs::path tmp = install_dir / (lower + ".tmp");
    KOV_TRY(write_entry(reader, tmp, is_program ? 0755 : 0644));
    if (is_program) {
      program_tmp = tmp;
      return true;
    }
    const fs::path final_path = install_dir / std::string(*last);
    if (::rename(tmp.c_str(), final_path.c_str()) != 0) {
      const int err = errno;
      (void)::unlink(tmp.c_str());
      return std::unexpected(CodecError::io(errno_code(err).message()));
    }
    return true;
  });

  std::expected<void, EngineError> result;
  if (!walked) {
    result = std::unexpected(failed_from(walked.error()));
  } else if (!program_tmp) {
    result = std::unexpected(EngineError::failed(fmt::format("{} missing from the download", tool)));
  } else if (const fs::path program = install_dir / std::string(tool);
             ::rename(program_tmp->c_str(), program.c_str()) != 0) {
    result = std::unexpected(EngineError::failed(errno_code(errno).message()));
  } else {
    // Cleared on success so the unlink below removes the waiting temporary on every failure path,
    // including a walk that failed after the program was written.
    program_tmp.reset();
  }
  if (program_tmp) (void)::unlink(program_tmp->c_str());
  return result;
}

}  // namespace kov::engines
