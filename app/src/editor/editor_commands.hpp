#pragma once
// The editor page's three data commands: what is being edited, the picture of an item, and a
// composed image to store. They run on task threads, never on the main thread: each reads the edit
// through the slot (one short hold of its lock per step), then does its file and tool work with no
// lock held. Every failure is answered with a text the page shows.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "editor/editor_state.hpp"
#include "kov/desktop/types.hpp"
#include "kov/engines/engine_env.hpp"

namespace kov::app {

// EditorInfo as JSON text.
[[nodiscard]] std::expected<std::string, std::string> run_editor_info(EditorSlot& slot, const engines::EngineEnv& env);

// The bytes of an image file for item `index` of the named edit.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> run_editor_image(EditorSlot& slot,
                                                                                     const engines::EngineEnv& env,
                                                                                     std::size_t index, bool full,
                                                                                     EditRef edit = std::nullopt);

// The source a composed image belongs to, and the edit the request named.
struct BackgroundItem {
  std::filesystem::path path;
  EditRef edit;
};

// The two steps of run_editor_save_background: the item the request names (the body is checked
// first, then x-index, then x-edit), then the write and the recording.
[[nodiscard]] std::expected<BackgroundItem, std::string> background_item(const EditorSlot& slot,
                                                                         const desktop::CommandCall& request);
[[nodiscard]] std::expected<void, std::string> store_background(EditorSlot& slot, const engines::EngineEnv& env,
                                                                const BackgroundItem& item,
                                                                const std::vector<std::uint8_t>& bytes);

// Stores the request's raw body for the item named by its x-index header (of the edit its x-edit
// header names, else the current one) and records the output in that edit once the file is written.
[[nodiscard]] std::expected<void, std::string> run_editor_save_background(EditorSlot& slot,
                                                                          const engines::EngineEnv& env,
                                                                          const desktop::CommandCall& request);

}  // namespace kov::app
