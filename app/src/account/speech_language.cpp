#include "account/speech_language.hpp"

#include "kov/core/actions.hpp"
#include "kov/core/lossy_text.hpp"
#include "kov/engines/cloud_account.hpp"
#include "kov/engines/whole_file.hpp"

namespace kov::app {

using namespace kov::core;
using namespace kov::engines;

std::optional<std::filesystem::path> speech_language_path(const EnvLookup& getenv) {
  return engines::user_places(getenv).speech_language_file;
}

std::optional<std::string> parse_speech_language(std::string_view content) {
  if (!is_valid_utf8(content)) return std::nullopt;
  const std::string_view code = trim_unicode_white(content);
  for (const auto& language : speech_languages())
    if (code == language.code) return std::string(code);
  return std::nullopt;
}

std::optional<std::string> load_speech_language(const EnvLookup& getenv) {
  const auto path = speech_language_path(getenv);
  if (!path) return std::nullopt;
  // Anything but a regular file in its place counts as none (never a folder or a device read).
  const auto content = read_whole_file(*path, {.regular_only = true});
  if (!content) return std::nullopt;
  return parse_speech_language(*content);
}

void store_speech_language(std::string_view code, const EnvLookup& getenv) {
  const auto path = speech_language_path(getenv);
  if (!path) return;
  // The folder is the one that holds "account.json" too: private to the user when made here.
  // A folder that cannot be made shows as a failed write below, which is ignored too.
  (void)cloud::make_private_folders(path->parent_path());
  (void)write_whole_file(*path, code);
}

}  // namespace kov::app
