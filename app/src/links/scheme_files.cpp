#include "links/scheme_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kov/engines/own_folder.hpp"
#include "kov/engines/whole_file.hpp"

namespace kov::app {

namespace fs = std::filesystem;

namespace {

using ReadResult = std::expected<std::optional<std::string>, std::string>;

// A mimeapps.list that is a link the user made (dotfiles kept elsewhere) is read through that link,
// as the desktop's own tools do; the write then puts a file in the link's place, never writing
// through it. A link of anyone else's, or one that leads to anything but a regular file of this
// user's, is refused as before.
ReadResult read_through_own_link(const fs::path& folder, const std::string& name,
                                 const engines::OwnFileError& refusal) {
  const auto dir = engines::open_own_folder(folder, engines::MissingFolder::Fail);
  if (!dir) return std::unexpected(refusal.text());
  struct stat st {};
  if (::fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode) ||
      st.st_uid != ::geteuid())
    return std::unexpected(refusal.text());
  auto bytes = engines::read_whole_file_in(
      dir->get(), name, {.follow_links = true, .regular_only = true, .own_only = true, .max_bytes = kMaxMimeappsFile});
  if (!bytes) return std::unexpected(engines::OwnFileError{folder / name, bytes.error()}.text());
  return std::move(*bytes);
}

}  // namespace

desktop::SchemeFiles scheme_files(const engines::EnvLookup& environment) {
  const engines::UserPlaces places = engines::user_places(environment);
  return desktop::SchemeFiles{
      places.applications_folder,
      places.mimeapps_folder,
      [](const fs::path& folder, const std::string& name) -> ReadResult {
        auto bytes = engines::read_own_file(folder, name, kMaxMimeappsFile);
        if (!bytes && bytes.error().error == std::errc::too_many_symbolic_link_levels)
          return read_through_own_link(folder, name, bytes.error());
        if (!bytes) return std::unexpected(bytes.error().text());
        return std::move(*bytes);
      },
      [](const fs::path& folder, const std::string& name, std::string_view bytes) -> std::expected<void, std::string> {
        if (auto saved = engines::replace_own_file(folder, name, bytes); !saved)
          return std::unexpected(saved.error().text());
        return {};
      },
  };
}

}  // namespace kov::app
