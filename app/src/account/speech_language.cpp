#include "account/speech_language.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "kov/core/actions.hpp"
#include "kov/core/lossy_text.hpp"
#include "kov/engines/cloud_account.hpp"

namespace kov::app {

using namespace kov::core;
using namespace kov::engines;

namespace {

// The whole content of a regular file; none for anything else or on any error (iostreams would
// throw on a folder in the file's place).
std::optional<std::string> read_regular_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> content;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    content.emplace();
    char buffer[4096];
    while (true) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        content.reset();
        break;
      }
      content->append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return content;
}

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

std::optional<std::string> load_speech_language(const EnvLookup& getenv) {
  const auto path = speech_language_path(getenv);
  if (!path) return std::nullopt;
  const auto content = read_regular_file(*path);
  if (!content) return std::nullopt;
  return parse_speech_language(*content);
}

void store_speech_language(std::string_view code, const EnvLookup& getenv) {
  const auto path = speech_language_path(getenv);
  if (!path) return;
  // The folder is the one that holds "account.json" too: private to the user when made here.
  // A folder that cannot be made shows as a failed write below, which is ignored too.
  (void)cloud::make_private_folders(path->parent_path());
  std::ofstream out(*path, std::ios::binary | std::ios::trunc);
  out.write(code.data(), static_cast<std::streamsize>(code.size()));
}

}  // namespace kov::app
