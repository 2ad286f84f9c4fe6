#include "kov/engines/user_places.hpp"

#include <cstdlib>

namespace kov::engines {

namespace fs = std::filesystem;

std::optional<std::string> process_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

UserPlaces user_places(const EnvLookup& env) {
  const auto local = env("LOCALAPPDATA");
  const auto appdata = env("APPDATA");
  const auto home = env("HOME");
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
