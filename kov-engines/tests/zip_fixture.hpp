#pragma once
// Builds small zip archives for tests with minizip directly, including entries the program itself
// would never write (links, climbing names, Unix hosts).

#include <minizip/zip.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace kov::testing {

struct FixtureEntry {
  std::string name;
  std::string data;
  std::uint32_t external_attr = 0;
  std::uint16_t version_made_by = 20;
};

inline FixtureEntry file_entry(std::string name, std::string data) { return {std::move(name), std::move(data), 0, 20}; }

// A Unix symbolic link to `target` (the link text is the entry's data).
inline FixtureEntry link_entry(std::string name, std::string target) {
  return {std::move(name), std::move(target), 0120777u << 16, (3u << 8) | 20u};
}

inline void write_zip(const std::filesystem::path& path, const std::vector<FixtureEntry>& entries) {
  std::filesystem::create_directories(path.parent_path());
  zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (zf == nullptr) std::abort();
  for (const auto& e : entries) {
    zip_fileinfo info{};
    info.external_fa = e.external_attr;
    if (zipOpenNewFileInZip4_64(zf, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 0, -MAX_WBITS,
                                DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, e.version_made_by, 0, 0) != ZIP_OK) {
      std::abort();
    }
    if (!e.data.empty() && zipWriteInFileInZip(zf, e.data.data(), static_cast<unsigned>(e.data.size())) != ZIP_OK) {
      std::abort();
    }
    zipCloseFileInZip(zf);
  }
  zipClose(zf, nullptr);
}

}  // namespace kov::testing
