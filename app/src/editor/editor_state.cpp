/*
 * Keeps every edit in one mutex-guarded slot: `open` numbers a new edit, and moves the current one
 * into `earlier_` until `take` ends it by number. Each public method takes `mutex_` once and works
 * through `find`, which expects the lock already held. An empty EditRef always means the current
 * edit. Edit states that are discarded are moved into a local first, so their vectors are freed
 * only after the lock is released.
 */
#include "editor/editor_state.hpp"

#include <algorithm>
#include <utility>

namespace kov::app {

using namespace kov::core;

OpenedEdit EditorSlot::open(std::vector<std::filesystem::path> files, Action action) {
  std::optional<EditorState> let_go;
  OpenedEdit opened;
  {
    const std::lock_guard lock(mutex_);
    // Numbers start at 1 and only grow, so a number never names two edits.
    opened.id = ++last_id_;
    if (state_) {
      opened.replaced = state_->id;
      earlier_.push_back(std::move(*state_));
      // With eight earlier edits, replacing the current one makes nine; the oldest is moved out,
      // leaving eight.
      if (earlier_.size() > kMaxEarlier) {
        let_go = std::move(earlier_.front());
        earlier_.erase(earlier_.begin());
      }
    }
    state_ = EditorState{opened.id, std::move(files), {}, std::move(action)};
  }
  // What is let go is released outside the lock.
  return opened;
}

// Shares the const lookup and casts the constness away; like that one, it must be called with
// `mutex_` held.
EditorState* EditorSlot::find(EditRef edit) { return const_cast<EditorState*>(std::as_const(*this).find(edit)); }

const EditorState* EditorSlot::find(EditRef edit) const {
  // An empty ref or the current edit's number picks the current edit, which may be nullptr when
  // there is none; only other numbers search the earlier ones.
  if (!edit || (state_ && state_->id == *edit)) return state_ ? &*state_ : nullptr;
  const auto it = std::ranges::find(earlier_, *edit, &EditorState::id);
  return it == earlier_.end() ? nullptr : &*it;
}

std::optional<EditorState> EditorSlot::take(EditRef edit) {
  const std::lock_guard lock(mutex_);
  if (!edit || (state_ && state_->id == *edit)) return std::exchange(state_, std::nullopt);
  const auto it = std::ranges::find(earlier_, *edit, &EditorState::id);
  if (it == earlier_.end()) return std::nullopt;
  std::optional<EditorState> taken = std::move(*it);
  earlier_.erase(it);
  return taken;
}

void EditorSlot::drop_earlier() {
  // Declared before the lock guard, so it is destroyed after the lock is released and the earlier
  // edits are freed outside it.
  std::vector<EditorState> let_go;
  const std::lock_guard lock(mutex_);
  let_go.swap(earlier_);
}

[[nodiscard]] std::expected<std::vector<std::filesystem::path>, std::string> EditorSlot::files(EditRef edit) const {
  const std::lock_guard lock(mutex_);
  const EditorState* state = find(edit);
  if (!state) return std::unexpected(std::string(kNothingToEdit));
  return state->files;
}

std::vector<std::filesystem::path> EditorSlot::take_saved(EditRef edit) {
  const std::lock_guard lock(mutex_);
  EditorState* state = find(edit);
  if (!state) return {};
  // Leaves the saved list empty, so a second call for the same edit returns nothing.
  return std::exchange(state->saved, {});
}

[[nodiscard]] std::expected<EditorSnapshot, std::string> EditorSlot::snapshot() const {
  const std::lock_guard lock(mutex_);
  if (!state_) return std::unexpected(std::string(kNothingToEdit));
  return EditorSnapshot{state_->id, state_->files, state_->action};
}

[[nodiscard]] std::expected<std::optional<std::filesystem::path>, std::string> EditorSlot::item_path(
    std::size_t index, EditRef edit) const {
  const std::lock_guard lock(mutex_);
  const EditorState* state = find(edit);
  if (!state) return std::unexpected(std::string(kNothingToEdit));
  // An index past the files is a success with no path, not an error, so callers can tell it apart
  // from a missing edit.
  if (index >= state->files.size()) return std::optional<std::filesystem::path>{};
  return std::optional<std::filesystem::path>{state->files[index]};
}

[[nodiscard]] std::expected<void, std::string> EditorSlot::record_outputs(std::vector<std::filesystem::path> paths,
                                                                          EditRef edit) {
  const std::lock_guard lock(mutex_);
  EditorState* state = find(edit);
  if (!state) return std::unexpected(std::string(kNothingToEdit));
  for (auto& p : paths) state->saved.push_back(std::move(p));
  return {};
}

bool EditorSlot::set_saving(EditRef edit, bool saving) {
  const std::lock_guard lock(mutex_);
  EditorState* state = find(edit);
  if (!state) return false;
  state->saving = saving;
  return true;
}

[[nodiscard]] std::vector<SaveUnderWay> EditorSlot::saves() const {
  const std::lock_guard lock(mutex_);
  std::vector<SaveUnderWay> under_way;
  const auto add = [&under_way](const EditorState& edit, bool current) {
    if (edit.saving) under_way.push_back(SaveUnderWay{edit.id, edit.files, edit.saved.size(), current});
  };
  // Earlier edits come first and the current one last, which gives the oldest-first order.
  for (const EditorState& edit : earlier_) add(edit, false);
  if (state_) add(*state_, true);
  return under_way;
}

bool EditorSlot::has_edit() const {
  const std::lock_guard lock(mutex_);
  return state_.has_value();
}

bool EditorSlot::is_current(EditRef edit) const {
  const std::lock_guard lock(mutex_);
  // An empty ref counts as the current edit whenever one exists.
  return state_ && (!edit || state_->id == *edit);
}

}  // namespace kov::app
