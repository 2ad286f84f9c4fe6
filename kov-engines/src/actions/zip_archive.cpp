/*
 * Packs files and folders into one zip archive. zip_inputs normalizes each input and checks that
 * it exists. It then places the archive beside the first input, or in the downloads folder when
 * that folder cannot be written. The archive is written through a ZipWriter into a temporary file.
 * Each input gets a unique top-level name and is walked depth first by add_path: folders are
 * listed in sorted order, and everything else goes to add_file. The temporary is published under
 * its final name only after the writer has finished.
 */
#include "kov/engines/zip_archive.hpp"
#include "actions/zip_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include "kov/core/lossy_text.hpp"
#include "kov/core/try.hpp"
#include "kov/engines/unique_fd.hpp"
#include "output/downloads_dir.hpp"
#include "output/output_publishing.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

namespace fs = std::filesystem;

// The raw bytes may not be valid UTF-8. The archive name and sort key therefore use the lossy
// text, while the file itself is reached through the raw bytes.
struct Child {
  std::string name;  // lossy text: the entry name part and the sort key
  std::string raw;   // the name's own bytes, to reach the file
};

// The folder's children, sorted by the bytes of their UTF-8 names.
[[nodiscard]] std::expected<std::vector<Child>, EngineError> list_children(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::unexpected(failed_from_errno(errno));
  std::vector<Child> children;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view raw(e->d_name);
    if (raw == "." || raw == "..") continue;
    children.push_back(Child{lossy_utf8(raw), std::string(raw)});
  }
  ::closedir(dir);
  // Two raw names can decode to the same lossy text. Ties are broken by the raw bytes, so the
  // order never depends on readdir's order.
  std::sort(children.begin(), children.end(),
            [](const Child& a, const Child& b) { return a.name != b.name ? a.name < b.name : a.raw < b.raw; });
  return children;
}

// Opened without blocking so that a named pipe cannot hang the job; regular files then read
// normally.
[[nodiscard]] std::expected<UniqueFd, EngineError> open_for_reading(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.is_open()) return std::unexpected(failed_from_errno(errno));
  return fd;
}

// The size and identity checks are made on the opened descriptor, so they apply to exactly what is
// read.
[[nodiscard]] std::expected<void, EngineError> add_file(ZipWriter& writer, const fs::path& path, std::string_view name,
                                                        const ZipEntryOptions& options) {
  const UniqueFd file = KOV_TRY(open_for_reading(path));
  const int fd = file.get();
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(failed_from_errno(errno));
  // Comparing device and inode skips the archive being written when it lies inside an input
  // folder; nothing is added and no error is returned.
  if (writer.is_archive_file(st.st_dev, st.st_ino)) return {};
  if (S_ISREG(st.st_mode)) {
    // Only regular files are held to kZipEntryLimit before reading. Other kinds go to the writer
    // with O_NONBLOCK still set.
    if (static_cast<std::uint64_t>(st.st_size) > kZipEntryLimit) {
      return std::unexpected(EngineError::failed(std::string(kLargeFileText)));
    }
    const int flags = ::fcntl(fd, F_GETFL);
    // Restores blocking reads for a regular file. If F_GETFL fails, the flags are left as they
    // are.
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  return writer.add_file(name, fd, options);
}

}  // namespace

// Tries n = 2, 3, … until the name is unused. With "report.pdf" and "report 2.pdf" taken, the
// result is "report 3.pdf". The number goes before the last dot unless that dot comes first, so
// ".env" becomes ".env 2"; a name without a dot simply gets " n" appended.
std::string unique_top_level_name(std::string_view name, std::set<std::string>& used) {
  std::string candidate(name);
  const auto dot = name.rfind('.');
  const bool split = dot != std::string_view::npos && dot != 0;
  for (std::uint64_t n = 2; used.contains(candidate); ++n) {
    candidate =
        split ? fmt::format("{} {}.{}", name.substr(0, dot), n, name.substr(dot + 1)) : fmt::format("{} {}", name, n);
  }
  used.insert(candidate);
  return candidate;
}

namespace {

// A folder by device and inode.
using FolderId = std::pair<dev_t, ino_t>;

// `chain` holds the folders from the input down to this one's parent: a link back to one of
// them would never end, while any other folder, reached once or twice, is packed in full.
[[nodiscard]] std::expected<void, EngineError> add_path(ZipWriter& writer, const fs::path& path, std::string_view name,
                                                        const ZipEntryOptions& options, const CancelFlag& cancel,
                                                        std::vector<FolderId>& chain) {
  if (cancel.is_set()) return std::unexpected(EngineError::cancelled());
  struct stat st {};
  // stat follows links. Anything that is not a folder, or cannot be stat'ed, goes to add_file,
  // whose open returns the error for a missing path.
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return add_file(writer, path, name, options);

  // The folder's entry is written before the loop check, so even a link back into the chain
  // appears in the archive.
  KOV_TRY(writer.add_folder(fmt::format("{}/", name), options));
  const FolderId id{st.st_dev, st.st_ino};
  // The folder is already on the way down, and walking it again would recurse without end.
  if (std::find(chain.begin(), chain.end(), id) != chain.end()) return {};
  auto children = KOV_TRY(list_children(path));
  chain.push_back(id);
  for (const Child& child : children) {
    auto added = add_path(writer, path / child.raw, fmt::format("{}/{}", name, child.name), options, cancel, chain);
    if (!added) return added;
  }
  chain.pop_back();
  return {};
}

}  // namespace

// Drops trailing empty and "." components, so "Docs/" and "Docs/." both become "Docs". The parent
// == named check stops at a root such as "/", whose parent is itself.
fs::path zip_input_path(const fs::path& path) {
  fs::path named = path;
  while (named.has_parent_path() && (named.filename().empty() || named.filename() == ".")) {
    fs::path parent = named.parent_path();
    if (parent == named) break;
    named = std::move(parent);
  }
  return named;
}

[[nodiscard]] std::expected<void, EngineError> zip_add_path(ZipWriter& writer, const fs::path& path,
                                                            std::string_view name, const ZipEntryOptions& options,
                                                            const CancelFlag& cancel) {
  // Each input gets a fresh chain, so a folder reached from two inputs is packed in full under
  // both.
  std::vector<FolderId> chain;
  return add_path(writer, path, name, options, cancel, chain);
}

[[nodiscard]] std::expected<FileOutcome, EngineError> zip_inputs(const EngineEnv& env, std::span<const fs::path> inputs,
                                                                 const CancelFlag& cancel, const ProgressFn& progress) {
  if (inputs.empty()) return std::unexpected(EngineError::message("Nothing to zip"));
  // "Docs/" names the folder Docs: its archive goes beside it, named after it.
  std::vector<fs::path> named;
  named.reserve(inputs.size());
  for (const fs::path& input : inputs) {
    named.push_back(zip_input_path(input));
    struct stat st {};
    // stat is taken on the path as given, but a failure names the normalized path.
    if (::stat(input.c_str(), &st) != 0) return std::unexpected(unreadable_error(named.back()));
  }

  // A bare name such as "a.txt" has an empty parent, which stands for the current folder.
  fs::path folder = named.front().parent_path();
  if (folder.empty()) folder = ".";
  // When the first input's folder cannot be written, the archive goes to the downloads folder,
  // which is created first if needed.
  const bool writable = probe_writable(folder);
  std::optional<fs::path> destination;
  if (!writable) {
    KOV_TRY(ensure_downloads_dir(env.downloads_dir));
    destination = env.downloads_dir;
  }
  const Namer namer = archive_namer(named, destination);

  auto temp = KOV_TRY(create_temp_output(namer, OutputKind::File));
  {
    // rewrite reports a std::error_code, which failed_from turns into a Failed EngineError.
    auto file = temp.target().rewrite();
    if (!file) return std::unexpected(failed_from(file.error()));
    auto writer = KOV_TRY(ZipWriter::open(std::move(*file)));
    const ZipEntryOptions options;
    // `used` is shared by all inputs so that top-level names never clash. Names inside folders are
    // not changed.
    std::set<std::string> used;
    const double count = static_cast<double>(named.size());
    for (std::size_t i = 0; i < named.size(); ++i) {
      if (cancel.is_set()) return std::unexpected(EngineError::cancelled());
      const std::string name = unique_top_level_name(lossy_path_text(named[i].filename()), used);
      KOV_TRY(zip_add_path(writer, named[i], name, options, cancel));
      // Inputs fill the first 95% of progress, counted by input rather than by size; the rest
      // covers finishing and publishing. With 2 inputs it reports 0.475, then 0.95.
      if (progress) progress(static_cast<double>(i + 1) / count * 0.95);
    }
    KOV_TRY(writer.finish());
  }
  // The writer has closed its file; only a finished archive reaches its final name.
  auto published = KOV_TRY(publish_output(temp, namer));
  if (progress) progress(1.0);
  std::vector<fs::path> outputs{std::move(published)};
  // The outcome records whether the archive landed beside its inputs or in the downloads folder.
  return writable ? FileOutcome::saved(std::move(outputs)) : FileOutcome::saved_to_downloads(std::move(outputs));
}

}  // namespace kov::engines
