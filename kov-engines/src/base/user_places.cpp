#include "kov/engines/user_places.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace kov::engines {

namespace fs = std::filesystem;

std::optional<std::string> process_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

void settle_home_variable() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
  passwd entry{};
  passwd* found = nullptr;
  while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  if (found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/')
    ::setenv("HOME", found->pw_dir, 1);
  else
    ::unsetenv("HOME");
}

UserPlaces user_places(const EnvLookup& env) {
  const auto local = env("LOCALAPPDATA");
  const auto appdata = env("APPDATA");
  // An empty HOME names no folder: as unset, never the working folder.
  auto home = env("HOME");
  if (home && home->empty()) home.reset();
  const auto xdg_config = env("XDG_CONFIG_HOME");
  const auto tmp = env("TMPDIR");

  UserPlaces places;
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
  if (auto tools = env("KOV_TOOLS_DIR")) places.tools_dir = fs::path(*tools);
  if (local) {
    places.tools_install_folder = fs::path(*local) / "KovConvert" / "tools";
  } else if (home) {
    places.tools_install_folder = fs::path(*home) / ".local/share/kov-convert/tools";
  }
  places.search_path = env("PATH");
  places.scratch_root = tmp && !tmp->empty() ? fs::path(*tmp) : fs::path("/tmp");
  return places;
}

}  // namespace kov::engines
