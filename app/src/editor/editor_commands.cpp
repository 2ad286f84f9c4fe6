#include "editor/editor_commands.hpp"

#include <utility>

#include "editor/editor_image.hpp"
#include "editor/editor_info.hpp"
#include "editor/editor_save.hpp"
#include "kov/core/action.hpp"
#include "kov/core/try.hpp"

namespace kov::app {

using namespace kov::core;
using namespace kov::engines;

namespace {

// The path of item `index`, or the answer: "Nothing to edit", "No such file".
[[nodiscard]] std::expected<std::filesystem::path, std::string> item_at(const EditorSlot& slot, std::size_t index,
                                                                        EditRef edit) {
  auto path = KOV_TRY(slot.item_path(index, edit));
  if (!path) return std::unexpected(std::string(kNoSuchFile));
  return std::move(*path);
}

}  // namespace

[[nodiscard]] std::expected<std::string, std::string> run_editor_info(EditorSlot& slot, const EngineEnv& env) {
  auto edit = KOV_TRY(slot.snapshot());
  if (edit.files.empty()) return std::unexpected(std::string(kNothingToEdit));
  const std::filesystem::path first = edit.files.front();
  auto names = item_names(edit.files);
  const Format format = KOV_TRY(source_format(first));
  const bool crop = is_action<act::Crop>(edit.action);
  auto info = KOV_TRY(read_editor_info(env, first, format, crop, std::move(names)));
  info.edit = edit.id;
  return editor_info_json(info);
}

[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> run_editor_image(EditorSlot& slot,
                                                                                     const EngineEnv& env,
                                                                                     std::size_t index, bool full,
                                                                                     EditRef edit) {
  const auto path = KOV_TRY(item_at(slot, index, edit));
  const Format format = KOV_TRY(source_format(path));
  return render_editor_image(env, path, format, index, full);
}

[[nodiscard]] std::expected<BackgroundItem, std::string> background_item(const EditorSlot& slot,
                                                                         const desktop::CommandCall& request) {
  if (!request.raw) return std::unexpected(std::string("expected PNG bytes"));
  const auto index = parse_x_index(request.headers);
  if (!index) return std::unexpected(std::string("missing x-index"));
  const auto edit = parse_x_edit(request.headers);
  if (!edit) return std::unexpected(std::string("bad x-edit"));
  return BackgroundItem{KOV_TRY(item_at(slot, *index, *edit)), *edit};
}

[[nodiscard]] std::expected<void, std::string> store_background(EditorSlot& slot, const EngineEnv& env,
                                                                const BackgroundItem& item,
                                                                const std::vector<std::uint8_t>& bytes) {
  auto saved = save_background_output(env, item.path, bytes);
  if (!saved) return std::unexpected(saved.error().display());
  // The edit may have ended meanwhile: the file stays either way. A request that named its edit adds
  // to that edit's list even when a newer edit is current.
  return slot.record_outputs(outcome_paths(std::move(*saved)), item.edit);
}

[[nodiscard]] std::expected<void, std::string> run_editor_save_background(EditorSlot& slot, const EngineEnv& env,
                                                                          const desktop::CommandCall& request) {
  const auto item = KOV_TRY(background_item(slot, request));
  return store_background(slot, env, item, request.body);
}

}  // namespace kov::app
