/*
 * Stores, reads and removes a small JSON record of the last installer hand-over in the data
 * folder, and scans the end of the installer log for its exit line. Loading accepts only an object
 * with a string "version", an unsigned "at" and a boolean "reported". Anything else counts as no
 * record. Reads go through a folder opened as this user's own and take only the last bytes of a
 * file.
 */
#include "updater/install_attempt.hpp"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <system_error>

#include "kov/core/whole_number.hpp"
#include "kov/engines/own_folder.hpp"
#include "kov/engines/whole_file.hpp"
#include "updater/update_switch.hpp"

namespace kov::app {
namespace {

constexpr const char* kRecordName = "update-attempt";
// The hand-over's line is among the last ones of its log: no need to read more than its end.
constexpr std::uint64_t kLogTail = 64 * 1024;
// Only the last 4096 bytes of the record are read; a longer file loses its start, fails to parse
// and counts as no record.
constexpr std::size_t kMaxRecord = 4096;
// The surrounding spaces split a line cleanly into the time before the marker and the code after
// it.
constexpr std::string_view kExitedLine = " update: installer exited ";

constexpr engines::WholeFileRead tail_of(std::uint64_t tail) {
  return {.follow_links = false, .regular_only = true, .own_only = true, .last_bytes = tail};
}

// The file's end, read in a folder of this user's, never through a link nor waiting on a FIFO; none
// for anything but a regular file of this user's, or on any error.
std::optional<std::string> read_at_most(const std::filesystem::path& path, std::uint64_t tail) {
  const auto folder = engines::open_own_folder(path.parent_path(), engines::MissingFolder::Fail);
  if (!folder) return std::nullopt;
  auto bytes = engines::read_whole_file_in(folder->get(), path.filename().string(), tail_of(tail));
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// An empty text is not all digits, so a bare "-" or nothing after the marker is rejected.
bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

std::optional<InstallAttempt> load_install_attempt(const EnvLookup& getenv) {
  const auto dir = app_data_dir(getenv);
  if (!dir) return std::nullopt;
  const auto folder = engines::open_own_folder(*dir, engines::MissingFolder::Fail);
  if (!folder) return std::nullopt;
  const auto text = engines::read_whole_file_in(folder->get(), kRecordName, tail_of(kMaxRecord));
  if (!text) return std::nullopt;
  // Parsing without exceptions: bad text gives a discarded value, which the object check below
  // turns into none.
  const auto record = nlohmann::json::parse(*text, nullptr, false);
  if (!record.is_object()) return std::nullopt;
  const auto version = record.find("version");
  const auto at = record.find("at");
  const auto reported = record.find("reported");
  if (version == record.end() || !version->is_string() || at == record.end() || !at->is_number_unsigned() ||
      reported == record.end() || !reported->is_boolean())
    return std::nullopt;
  return InstallAttempt{version->get<std::string>(), at->get<std::uint64_t>(), reported->get<bool>()};
}

std::expected<void, std::string> save_install_attempt(const InstallAttempt& attempt, const EnvLookup& getenv) {
  const auto dir = app_data_dir(getenv);
  if (!dir) return std::unexpected("there is no data folder (neither LOCALAPPDATA nor HOME is set)");
  const std::string text =
      nlohmann::json{{"version", attempt.version}, {"at", attempt.at_ms}, {"reported", attempt.reported}}.dump(
          -1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (auto saved = engines::replace_own_file(*dir, kRecordName, text); !saved)
    return std::unexpected(saved.error().text());
  return {};
}

void forget_install_attempt(const EnvLookup& getenv) {
  const auto dir = app_data_dir(getenv);
  if (!dir) return;
  // Removed relative to the opened folder; a missing record or any other unlink error is ignored.
  if (const auto folder = engines::open_own_folder(*dir, engines::MissingFolder::Fail))
    (void)::unlinkat(folder->get(), kRecordName, 0);
}

std::optional<std::string> installer_exit_code(const std::filesystem::path& installer_log, std::uint64_t since_ms) {
  // An empty log path yields none without touching the file system.
  if (installer_log.empty()) return std::nullopt;
  const auto text = read_at_most(installer_log, kLogTail);
  if (!text) return std::nullopt;
  std::optional<std::string> code;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    // A last line without a newline consumes the rest, which ends the loop.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    const auto at = line.find(kExitedLine);
    if (at == std::string_view::npos) continue;
    const std::string_view ms = line.substr(0, at);
    const std::string_view exit = line.substr(at + kExitedLine.size());
    const auto when = core::whole_number<std::uint64_t>(ms);
    // Lines whose text before the marker is not a whole number are skipped.
    if (!when) continue;
    const std::string_view digits = exit.starts_with('-') ? exit.substr(1) : exit;
    // Later matches overwrite earlier ones, so the last line in the file wins. For example, "5000
    // update: installer exited -1" with since_ms 4000 gives "-1". One leading minus is allowed,
    // and the whole code is at most 12 characters.
    if (*when >= since_ms && all_digits(digits) && exit.size() <= 12) code = std::string(exit);
  }
  return code;
}

}  // namespace kov::app
