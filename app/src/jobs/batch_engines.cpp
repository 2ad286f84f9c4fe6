#include "application/application.hpp"
#include "jobs/batch_runner.hpp"
#include "kov/engines/convert_file.hpp"
#include "kov/engines/zip_archive.hpp"

namespace kov::app {

using namespace kov::core;
using namespace kov::engines;

BatchEngines program_batch_engines(Application& app) {
  BatchEngines e;
  e.convert_file = [&app](const std::filesystem::path& file, const Action& action, const CancelFlag& cancel,
                          const ProgressFn& progress) {
    return convert_file(app.engine_env(), file, action, cancel, progress);
  };
  e.zip_inputs = [&app](std::span<const std::filesystem::path> files, const CancelFlag& cancel,
                        const ProgressFn& progress) { return zip_inputs(app.engine_env(), files, cancel, progress); };
  return e;
}

}  // namespace kov::app
