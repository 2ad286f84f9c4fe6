#pragma once
// The real desktop layer set up as the program sets it up (its configuration, content security
// policy and embedded pages), with page commands recorded and answered by the test, and every
// page watched for script errors and policy violations.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kov/desktop/desktop.hpp"
#include "kov/ui/app_context.hpp"

#define KOV_REQUIRE_DISPLAY() \
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (scripts/test starts one)"

namespace kov::webkit_pages {

// One command as a page sent it.
struct RecordedCall {
  std::string window;
  std::string name;
  std::string json;  // the arguments when not raw
  bool raw = false;
};

// Something a page did that a working page never does (see page_observer.hpp).
struct PageProblem {
  std::string window;
  std::string kind;
  std::string text;
};

// The test's answer to one command: a JSON value, or bytes when `bytes` is set.
struct Answer {
  std::string json = "null";
  std::optional<std::vector<std::uint8_t>> bytes;
  std::string mime = "application/octet-stream";

  static Answer value(std::string json_text) { return {std::move(json_text), std::nullopt, {}}; }
  static Answer file(std::vector<std::uint8_t> data, std::string mime) {
    return {"null", std::move(data), std::move(mime)};
  }
};
using Responder = std::function<Answer(const desktop::CommandCall& call)>;

// Runs the main loop until `done` holds or `limit` has passed; false on the latter.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

// Lets the main loop run for `span` whatever happens.
void pump_for(std::chrono::milliseconds span);

class PageSession {
 public:
  // Needs a display. The pointer is parked in the screen's bottom-right corner, away from the
  // windows the tests place, so no hover style changes what they draw.
  [[nodiscard]] static std::expected<std::unique_ptr<PageSession>, std::string> start();
  ~PageSession();

  desktop::Desktop& desk() { return *desk_; }
  const ui::AppConfig& config() const { return context_.config; }

  // Commands without a responder are unknown to the layer ("Command NAME not found").
  void answer(const std::string& command, Responder responder);

  // Creates the window; fails when the page watcher would not see its page.
  [[nodiscard]] std::expected<void, std::string> create_window(const desktop::WindowSpec& spec);
  // Creates the configuration's window `label` as a tool window, as the shell does, and waits up to
  // 20 s for its page to be ready.
  [[nodiscard]] std::expected<void, std::string> open_tool_window(const std::string& label);
  // The toplevel of a window created here (nullptr when it is gone).
  GtkWidget* toplevel(const std::string& label) const;

  // True once the page's own scripts have run in that window (the watcher says so on load).
  bool ready(const std::string& label) const;
  const std::vector<RecordedCall>& calls() const { return calls_; }
  std::vector<RecordedCall> calls_named(const std::string& name) const;
  const std::vector<PageProblem>& problems() const { return problems_; }

 private:
  PageSession() = default;
  bool on_command(desktop::CommandCall call, desktop::ReplyPtr reply);

  ui::AppContext context_;
  std::unique_ptr<desktop::Desktop> desk_;
  WebKitUserContentManager* watched_ = nullptr;  // shared by every window of the layer
  std::map<std::string, std::string> pages_;     // label -> page, for the windows made here
  std::map<std::string, Responder> responders_;
  std::vector<RecordedCall> calls_;
  std::vector<PageProblem> problems_;
  std::vector<std::string> ready_;
};

// The problems, one a line, for failure messages.
std::string describe(const std::vector<PageProblem>& problems);

// The place a test saves its screenshot NAME.png in the build tree.
std::string screenshot_path(const std::string& name);

}  // namespace kov::webkit_pages
