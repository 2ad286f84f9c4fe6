#pragma once
// The deep-link side of start-up: the URL the program was started with (recorded before any listener
// exists) and the open-URL listener that receives URLs handed over by later starts.
// Used on the main thread only.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kov::app {

class DeepLinks {
 public:
  using Listener = std::function<void(const std::vector<std::string>& urls)>;

  explicit DeepLinks(std::string scheme) : scheme_(std::move(scheme)) {}

  const std::string& scheme() const { return scheme_; }

  // A command line of this program (program path first). Only exactly one argument that is a URL of
  // the scheme counts: it becomes the current URL and, once a listener exists, is passed to it.
  void handle_command_line(const std::vector<std::string>& argv);

  // The URLs recorded as current: those of the start command line and of the latest hand-over.
  const std::vector<std::string>& current() const { return current_; }

  void set_listener(Listener listener) { listener_ = std::move(listener); }

 private:
  std::string scheme_;
  std::vector<std::string> current_;
  Listener listener_;
};

}  // namespace kov::app
