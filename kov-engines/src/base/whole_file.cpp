#include "kov/engines/whole_file.hpp"

#include "base/file_writer.hpp"
#include "kov/core/try.hpp"

namespace kov::engines {

[[nodiscard]] std::expected<void, std::error_code> write_whole_file(const std::filesystem::path& path,
                                                                    std::string_view bytes) {
  auto file = KOV_TRY(FileWriter::create(path));
  KOV_TRY(file.write(bytes));
  return file.close();
}

}  // namespace kov::engines
