#include "runners/h264_probe.hpp"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "kov/engines/tool_run.hpp"

namespace kov::engines {

namespace {

constexpr std::string_view kSoftwareH264 = "libx264";

// The process-wide H.264 choice. Never destroyed: the probe's thread may still be running when
// the process ends.
class H264Cell {
 public:
  static H264Cell& instance() {
    static H264Cell* cell = new H264Cell;
    return *cell;
  }

  std::optional<std::string> if_ready() {
    std::lock_guard lock(mutex_);
    if (state_ != State::Ready) return std::nullopt;
    return choice_;
  }

  // True when this caller is now the one to probe.
  bool claim() {
    std::lock_guard lock(mutex_);
    if (state_ != State::Empty) return false;
    state_ = State::Probing;
    return true;
  }

  // Gives a claim back unused (its thread could not start).
  void release_claim() {
    std::lock_guard lock(mutex_);
    state_ = State::Empty;
  }

  void publish(std::string choice) {
    {
      std::lock_guard lock(mutex_);
      choice_ = std::move(choice);
      state_ = State::Ready;
    }
    ready_.notify_all();
  }

  // Waits for the choice when a probe is running; false when none has started.
  bool wait() {
    std::unique_lock lock(mutex_);
    if (state_ == State::Empty) return false;
    ready_.wait(lock, [this] { return state_ == State::Ready; });
    return true;
  }

  // Valid once Ready, and unchanged afterwards.
  const std::string& choice() const { return choice_; }

 private:
  enum class State { Empty, Probing, Ready };
  H264Cell() = default;
  // Guards state_ and choice_; taken alone, never while running a tool.
  std::mutex mutex_;
  std::condition_variable ready_;  // signalled when state_ becomes Ready
  State state_ = State::Empty;
  std::string choice_;
};

// Probing never fails: whatever goes wrong, the answer is the software encoder.
std::string probe_or_software(const std::filesystem::path& ffmpeg) {
  try {
    return detect_hw_encoder(ffmpeg);
  } catch (...) {
    return std::string(kSoftwareH264);
  }
}

std::optional<std::set<std::string>> listed_encoders(const std::filesystem::path& ffmpeg) {
  std::string listing;
  const LineFn collect = [&listing](std::string_view line) {
    listing.append(line);
    listing += '\n';
  };
  const LineFn ignore = [](std::string_view) {};
  const auto run = run_tool({.program = ffmpeg, .args = {"-hide_banner", "-encoders"}, .on_stdout = collect});
  if (!run || !run->success) return std::nullopt;
  return parse_encoder_list(listing);
}

}  // namespace

std::set<std::string> parse_encoder_list(std::string_view listing) {
  constexpr std::string_view ws = " \t";
  std::set<std::string> names;
  while (!listing.empty()) {
    const std::size_t end = listing.find('\n');
    std::string_view line = listing.substr(0, end);
    listing = end == std::string_view::npos ? std::string_view{} : listing.substr(end + 1);
    const std::size_t flags = line.find_first_not_of(ws);
    if (flags == std::string_view::npos) continue;
    line.remove_prefix(flags);
    const std::size_t flags_end = line.find_first_of(ws);
    if (flags_end != 6) continue;
    line.remove_prefix(flags_end);
    const std::size_t name = line.find_first_not_of(ws);
    if (name == std::string_view::npos) continue;
    line.remove_prefix(name);
    const std::string_view word = line.substr(0, line.find_first_of(ws));
    if (word != "=") names.emplace(word);  // the legend's rows: " V..... = Video"
  }
  return names;
}

std::string detect_hw_encoder(const std::filesystem::path& ffmpeg) {
  if (std::getenv("KOV_SOFTWARE_ENCODE") != nullptr) return std::string(kSoftwareH264);
  const std::optional<std::set<std::string>> listed = listed_encoders(ffmpeg);
  const CancelFlag never;  // the probes are short and never cancelled
  for (std::string_view encoder : {"h264_nvenc", "h264_qsv", "h264_amf", "h264_mf"}) {
    if (listed && !listed->contains(std::string(encoder))) continue;
    const std::vector<std::string> args = {
        "-hide_banner", "-nostdin",           "-f", "lavfi", "-i", "color=black:s=256x256:d=0.1", "-frames:v", "1",
        "-c:v",         std::string(encoder), "-f", "null",  "-"};
    if (require_success(run_tool({.program = ffmpeg, .args = args, .cancel = never}))) return std::string(encoder);
  }
  return std::string(kSoftwareH264);
}

std::optional<std::string> h264_choice_if_ready() { return H264Cell::instance().if_ready(); }

const std::string& h264_choice(const std::filesystem::path& ffmpeg) {
  H264Cell& cell = H264Cell::instance();
  // Another caller may claim the probe between the two looks: then wait for that one.
  while (true) {
    if (cell.wait()) return cell.choice();
    if (cell.claim()) {
      cell.publish(probe_or_software(ffmpeg));
      return cell.choice();
    }
  }
}

void start_h264_encoder_probe(const ToolDirs& tools) {
  const auto ffmpeg = find_tool(tools, "ffmpeg");
  if (!ffmpeg) return;
  H264Cell& cell = H264Cell::instance();
  if (!cell.claim()) return;
  try {
    std::thread([&cell, path = *ffmpeg] { cell.publish(probe_or_software(path)); }).detach();
  } catch (const std::system_error&) {
    cell.release_claim();  // the first job that needs the answer probes instead
  }
}

}  // namespace kov::engines
