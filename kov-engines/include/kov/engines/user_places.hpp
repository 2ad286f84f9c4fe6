#pragma once
// Every per-user place the program reads or writes, from one environment lookup: the one table of
// which variable names which folder. Pure: nothing is read but the lookup, nothing is created.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kov::engines {

// A variable's value when it is set (an empty value counts as set), none when it is not.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment as an EnvLookup, for where the program starts: it hands this down.
[[nodiscard]] std::optional<std::string> process_env(const char* name);

// For the program's edge, while the process has one thread: an unset or empty HOME becomes the
// user's home from the user database, for this process and every program it starts (the toolkit,
// the web engine and the tools read HOME too), so that nothing of the user's lands in the working
// folder. So does a HOME that is refused: a relative one, and one that exists but is no folder of
// this user's (root started with another user's HOME, whose owner could plant links anywhere in
// it). The database's home is taken only when it is absolute and not refused either; else HOME is
// unset, and the program keeps nothing under a home. Why HOME was refused, for the log, when it was.
[[nodiscard]] std::optional<std::string> settle_home_variable();

// An environment with nothing set.
[[nodiscard]] inline std::optional<std::string> no_variables(const char*) { return std::nullopt; }

// Every variable counts as set also when empty, but HOME: an empty or relative one names no folder.
struct UserPlaces {
  // The log: LOCALAPPDATA/KovConvert, else HOME/.local/state/kov-convert.
  std::optional<std::filesystem::path> log_folder;
  // The program's own data (the update switch, the installer's log): LOCALAPPDATA/KovConvert, else
  // HOME/.config/kov-convert.
  std::optional<std::filesystem::path> data_folder;
  // The speech language: APPDATA/KovConvert/speech-language, else
  // HOME/.config/kov-convert/speech-language.
  std::optional<std::filesystem::path> speech_language_file;
  // The account's folder ("account.json" in it): APPDATA/KovConvert, XDG_CONFIG_HOME/kov-convert,
  // HOME/.config/kov-convert.
  std::optional<std::filesystem::path> account_folder;
  // The home whose Downloads folder takes outputs that cannot go beside their source: USERPROFILE,
  // else HOME.
  std::optional<std::filesystem::path> downloads_home;
  // XDG_CONFIG_HOME when it is an absolute path: where user-dirs.dirs is read instead of
  // home/.config.
  std::optional<std::filesystem::path> desktop_config_folder;
  // The deep link's registration: the desktop entry goes to XDG_DATA_HOME/applications when that is
  // an absolute path, else HOME/.local/share/applications; the default handler into mimeapps.list
  // in XDG_CONFIG_HOME when that is an absolute path, else in HOME/.config.
  std::optional<std::filesystem::path> applications_folder;
  std::optional<std::filesystem::path> mimeapps_folder;
  // Tool folders: KOV_TOOLS_DIR first; tools installed on demand go to
  // LOCALAPPDATA/KovConvert/tools, else HOME/.local/share/kov-convert/tools; PATH last.
  std::optional<std::filesystem::path> tools_dir;
  std::optional<std::filesystem::path> tools_install_folder;
  std::optional<std::string> search_path;
  // Scratch folders go into TMPDIR when it is set and not empty, else /tmp.
  std::filesystem::path scratch_root;
};

[[nodiscard]] UserPlaces user_places(const EnvLookup& env);

}  // namespace kov::engines
