#include "batch_runner.hpp"
#include "engine_env_cell.hpp"
#include "kov/engines/convert_file.hpp"
#include "kov/engines/zip_archive.hpp"

namespace kov {

BatchEngines program_batch_engines() {
  BatchEngines e;
  e.convert_file = [](const std::filesystem::path& file, const Action& action, const CancelFlag& cancel,
                      const ProgressFn& progress) { return convert_file(engine_env(), file, action, cancel, progress); };
  e.zip_inputs = [](std::span<const std::filesystem::path> files, const CancelFlag& cancel, const ProgressFn& progress) {
    return zip_inputs(engine_env(), files, cancel, progress);
  };
  return e;
}

}  // namespace kov
