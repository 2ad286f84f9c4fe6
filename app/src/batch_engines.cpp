#include "batch_runner.hpp"
#include "engine_env_cell.hpp"
#include "kov/engines/zip_archive.hpp"

namespace kov {

BatchEngines program_batch_engines() {
  BatchEngines e;
  e.convert_file = [](const std::filesystem::path& file, const Action& action, const CancelFlag& cancel,
                      const ProgressFn& progress) -> std::expected<FileOutcome, EngineError> {
    // Stand-in until the engines' entry lands: only the single-file Zip it would hand to the zip writer.
    if (is_action<act::Zip>(action)) return zip_inputs(engine_env(), std::span(&file, 1), cancel, progress);
    return std::unexpected(unsupported_error(action, file));
  };
  e.zip_inputs = [](std::span<const std::filesystem::path> files, const CancelFlag& cancel, const ProgressFn& progress) {
    return zip_inputs(engine_env(), files, cancel, progress);
  };
  return e;
}

}  // namespace kov
