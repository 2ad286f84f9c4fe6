#include "editor/editor_commands.hpp"

#include <exception>
#include <functional>
#include <utility>

#include "editor/editor_image.hpp"
#include "editor/editor_info.hpp"
#include "editor/editor_save.hpp"
#include "kov/core/action.hpp"

namespace kov {
namespace {

// File and tool work may throw (a full disk, a failed allocation); the page is answered anyway.
template <class T>
std::expected<T, std::string> guarded(const std::function<std::expected<T, std::string>()>& work) {
  try {
    return work();
  } catch (const std::exception& e) {
    return std::unexpected(std::string("task failed: ") + e.what());
  } catch (...) {
    return std::unexpected(std::string("task failed"));
  }
}

}  // namespace

std::expected<std::string, std::string> run_editor_info(EditorSlot& slot, const EngineEnv& env) {
  return guarded<std::string>([&]() -> std::expected<std::string, std::string> {
    auto edit = slot.snapshot();
    if (!edit) return std::unexpected(edit.error());
    if (edit->files.empty()) return std::unexpected(std::string(kNothingToEdit));
    const std::filesystem::path first = edit->files.front();
    auto names = item_names(edit->files);
    const auto format = source_format(first);
    if (!format) return std::unexpected(format.error());
    const bool crop = is_action<act::Crop>(edit->action);
    auto info = read_editor_info(env, first, *format, crop, std::move(names));
    if (!info) return std::unexpected(info.error());
    return editor_info_json(*info);
  });
}

std::expected<std::vector<std::uint8_t>, std::string> run_editor_image(EditorSlot& slot, const EngineEnv& env,
                                                                        std::size_t index, bool full) {
  using Bytes = std::vector<std::uint8_t>;
  return guarded<Bytes>([&]() -> std::expected<Bytes, std::string> {
    auto path = slot.item_path(index);
    if (!path) return std::unexpected(path.error());
    if (!*path) return std::unexpected(std::string(kNoSuchFile));
    const auto format = source_format(**path);
    if (!format) return std::unexpected(format.error());
    return render_editor_image(env, **path, *format, index, full);
  });
}

std::expected<std::filesystem::path, std::string> background_item(const EditorSlot& slot,
                                                                  const desktop::CommandCall& request) {
  if (!request.raw) return std::unexpected(std::string("expected PNG bytes"));
  const auto index = parse_x_index(request.headers);
  if (!index) return std::unexpected(std::string("missing x-index"));
  auto path = slot.item_path(*index);
  if (!path) return std::unexpected(path.error());
  if (!*path) return std::unexpected(std::string(kNoSuchFile));
  return std::move(**path);
}

std::expected<void, std::string> store_background(EditorSlot& slot, const EngineEnv& env,
                                                  const std::filesystem::path& item,
                                                  const std::vector<std::uint8_t>& bytes) {
  auto saved = save_background_output(env, item, bytes);
  if (!saved) return std::unexpected(saved.error().display());
  // The edit may have ended or been replaced meanwhile: the file stays either way.
  return slot.record_outputs(outcome_paths(std::move(*saved)));
}

std::expected<void, std::string> run_editor_save_background(EditorSlot& slot, const EngineEnv& env,
                                                            const desktop::CommandCall& request) {
  return guarded<void>([&]() -> std::expected<void, std::string> {
    const auto item = background_item(slot, request);
    if (!item) return std::unexpected(item.error());
    return store_background(slot, env, *item, request.body);
  });
}

}  // namespace kov
