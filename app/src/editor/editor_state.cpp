#include "editor/editor_state.hpp"

#include <utility>

namespace kov::app {

using namespace kov::core;

void EditorSlot::open(std::vector<std::filesystem::path> files, Action action) {
  std::optional<EditorState> previous;
  {
    const std::lock_guard lock(mutex_);
    previous = std::exchange(state_, EditorState{std::move(files), {}, std::move(action)});
  }
  // The replaced edit is released outside the lock.
}

std::optional<EditorState> EditorSlot::take() {
  const std::lock_guard lock(mutex_);
  return std::exchange(state_, std::nullopt);
}

[[nodiscard]] std::expected<std::vector<std::filesystem::path>, std::string> EditorSlot::files() const {
  const std::lock_guard lock(mutex_);
  if (!state_) return std::unexpected(std::string(kNothingToEdit));
  return state_->files;
}

std::vector<std::filesystem::path> EditorSlot::take_saved() {
  const std::lock_guard lock(mutex_);
  if (!state_) return {};
  return std::exchange(state_->saved, {});
}

[[nodiscard]] std::expected<EditorSnapshot, std::string> EditorSlot::snapshot() const {
  const std::lock_guard lock(mutex_);
  if (!state_) return std::unexpected(std::string(kNothingToEdit));
  return EditorSnapshot{state_->files, state_->action};
}

[[nodiscard]] std::expected<std::optional<std::filesystem::path>, std::string> EditorSlot::item_path(
    std::size_t index) const {
  const std::lock_guard lock(mutex_);
  if (!state_) return std::unexpected(std::string(kNothingToEdit));
  if (index >= state_->files.size()) return std::optional<std::filesystem::path>{};
  return std::optional<std::filesystem::path>{state_->files[index]};
}

[[nodiscard]] std::expected<void, std::string> EditorSlot::record_outputs(std::vector<std::filesystem::path> paths) {
  const std::lock_guard lock(mutex_);
  if (!state_) return std::unexpected(std::string(kNothingToEdit));
  for (auto& p : paths) state_->saved.push_back(std::move(p));
  return {};
}

bool EditorSlot::has_edit() const {
  const std::lock_guard lock(mutex_);
  return state_.has_value();
}

}  // namespace kov::app
