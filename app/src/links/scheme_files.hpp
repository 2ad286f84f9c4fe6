#pragma once
// Where the deep link's registration keeps its two files (the desktop entry, mimeapps.list) and how
// they are read and written: the places table's folders, and the same checked reads and writes as
// the program's own records (kov/engines/own_folder.hpp), so nothing is reached through a link, a
// FIFO or a folder of another user's.

#include <cstdint>

#include "kov/desktop/url_scheme.hpp"
#include "kov/engines/user_places.hpp"

namespace kov::app {

// A mimeapps.list holds a few hundred lines at most; nothing this long is read whole.
inline constexpr std::uint64_t kMaxMimeappsFile = 1024 * 1024;

desktop::SchemeFiles scheme_files(const engines::EnvLookup& environment);

}  // namespace kov::app
