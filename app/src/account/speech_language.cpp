#include "account/speech_language.hpp"

#include "kov/core/actions.hpp"
#include "kov/core/lossy_text.hpp"
#include "kov/engines/user_places.hpp"

namespace kov::app {

using namespace kov::core;
using namespace kov::engines;

namespace {

// Two letters, perhaps with white space around them: anything longer is no choice of ours.
constexpr std::uint64_t kMaxSpeechLanguageFile = 4096;

}  // namespace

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

std::expected<std::optional<std::string>, OwnFileError> read_speech_language(const EnvLookup& getenv) {
  const auto path = speech_language_path(getenv);
  if (!path) return std::nullopt;
  const auto content = read_own_file(path->parent_path(), path->filename().string(), kMaxSpeechLanguageFile);
  if (!content) return std::unexpected(content.error());
  if (!*content) return std::nullopt;
  return parse_speech_language(**content);
}

std::optional<std::string> load_speech_language(const EnvLookup& getenv) {
  return read_speech_language(getenv).value_or(std::nullopt);
}

[[nodiscard]] std::expected<void, std::string> store_speech_language(std::string_view code, const EnvLookup& getenv) {
  const auto path = speech_language_path(getenv);
  if (!path) return std::unexpected("there is no folder for it (neither APPDATA nor HOME is set)");
  if (auto saved = replace_own_file(path->parent_path(), path->filename().string(), code); !saved)
    return std::unexpected(saved.error().text());
  return {};
}

}  // namespace kov::app
