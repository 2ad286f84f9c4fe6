/*
 * Works out the per-user folders and files the engines use, and settles the process's HOME.
 * settle_home_variable keeps HOME only when it is absolute and names this user's own folder, or
 * one not yet made. Otherwise it substitutes the user database's home when that passes the same
 * test, or removes HOME. user_places derives each place from an environment lookup: LOCALAPPDATA,
 * APPDATA or USERPROFILE first, then the XDG variables where they apply, then HOME. A place with
 * no source stays unset. A lookup through process_env made after settle_home_variable sees the
 * settled HOME.
 */
#include "kov/engines/user_places.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kov::engines {

namespace fs = std::filesystem;

// An unset variable gives none; a set but empty one gives an empty string.
std::optional<std::string> process_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

namespace {

// The user's home as the user database names it, when it names an absolute one.
std::optional<std::string> database_home() {
  // sysconf returns -1 when there is no fixed size, and 16384 bytes is used then. On ERANGE the
  // buffer doubles until it reaches 1 MiB; past that, found stays null and the result is none.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
  passwd entry{};
  passwd* found = nullptr;
  while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') return std::nullopt;
  return std::string(found->pw_dir);
}

// Why the home `home` (an absolute path) is not one to write into: another user's folder (root
// started with another user's HOME, say), which that user could fill with links to anywhere.
// None for a folder of this user's, or one still to be made.
std::optional<std::string> home_refused(const std::string& home) {
  // stat follows links, so a link to this user's folder passes. A path that does not exist gives
  // none, since it may still be made; any other stat failure gives the error's text.
  struct stat st {};
  if (::stat(home.c_str(), &st) != 0)
    return errno == ENOENT ? std::nullopt : std::optional<std::string>(std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return "is not a folder";
  if (st.st_uid != ::geteuid()) return "is not this user's own";
  return std::nullopt;
}

}  // namespace

// Returns why a set HOME was replaced, or none. Example: HOME "rel" gives "HOME rel is not an
// absolute path: the user database's home /home/u is used instead". An unset or empty HOME is also
// replaced or removed, but returns none because nothing was refused.
std::optional<std::string> settle_home_variable() {
  std::optional<std::string> refused;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    const std::string given(home);
    if (!given.starts_with('/')) {
      refused = "HOME " + given + " is not an absolute path";
    } else if (const auto why = home_refused(given)) {
      refused = "HOME " + given + " " + *why;
    } else {
      return std::nullopt;
    }
  }
  const auto from_database = database_home();
  // The database home is held to the same test as HOME, so it too must be this user's own folder
  // or not exist yet.
  const bool usable = from_database && !home_refused(*from_database);
  if (usable)
    ::setenv("HOME", from_database->c_str(), 1);
  else
    ::unsetenv("HOME");
  if (!refused) return std::nullopt;
  return *refused +
         (usable ? ": the user database's home " + *from_database + " is used instead" : ": no home folder is used");
}

UserPlaces user_places(const EnvLookup& env) {
  const auto local = env("LOCALAPPDATA");
  const auto appdata = env("APPDATA");
  // An empty or relative HOME names no folder: as unset, never one in the working folder.
  auto home = env("HOME");
  if (home && !home->starts_with('/')) home.reset();
  const auto xdg_config = env("XDG_CONFIG_HOME");
  const auto tmp = env("TMPDIR");

  UserPlaces places;
  // Under LOCALAPPDATA the log and data folders are the same folder; under HOME they differ.
  if (local) {
    places.log_folder = fs::path(*local) / "KovConvert";
  } else if (home) {
    places.log_folder = fs::path(*home) / ".local/state/kov-convert";
  }
  if (local) {
    places.data_folder = fs::path(*local) / "KovConvert";
  } else if (home) {
    places.data_folder = fs::path(*home) / ".config/kov-convert";
  }
  if (appdata) {
    places.speech_language_file = fs::path(*appdata) / "KovConvert" / "speech-language";
  } else if (home) {
    places.speech_language_file = fs::path(*home) / ".config/kov-convert" / "speech-language";
  }
  // XDG_CONFIG_HOME is taken here even when relative, while desktop_config_folder below takes it
  // only when absolute.
  if (appdata) {
    places.account_folder = fs::path(*appdata) / "KovConvert";
  } else if (xdg_config) {
    places.account_folder = fs::path(*xdg_config) / "kov-convert";
  } else if (home) {
    places.account_folder = fs::path(*home) / ".config/kov-convert";
  }
  if (auto profile = env("USERPROFILE")) {
    places.downloads_home = fs::path(*profile);
  } else if (home) {
    places.downloads_home = fs::path(*home);
  }
  if (xdg_config && xdg_config->starts_with('/')) places.desktop_config_folder = fs::path(*xdg_config);
  if (places.desktop_config_folder) {
    places.mimeapps_folder = places.desktop_config_folder;
  } else if (home) {
    places.mimeapps_folder = fs::path(*home) / ".config";
  }
  if (const auto xdg_data = env("XDG_DATA_HOME"); xdg_data && xdg_data->starts_with('/')) {
    places.applications_folder = fs::path(*xdg_data) / "applications";
  } else if (home) {
    places.applications_folder = fs::path(*home) / ".local/share/applications";
  }
  if (auto tools = env("KOV_TOOLS_DIR")) places.tools_dir = fs::path(*tools);
  if (local) {
    places.tools_install_folder = fs::path(*local) / "KovConvert" / "tools";
  } else if (home) {
    places.tools_install_folder = fs::path(*home) / ".local/share/kov-convert/tools";
  }
  places.search_path = env("PATH");
  // An unset or empty TMPDIR gives /tmp; a relative TMPDIR is kept as given.
  places.scratch_root = tmp && !tmp->empty() ? fs::path(*tmp) : fs::path("/tmp");
  return places;
}

}  // namespace kov::engines
