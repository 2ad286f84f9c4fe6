#pragma once
// Turning file-name bytes into display text. Linux names are arbitrary bytes; everything we show,
// log or build names from is UTF-8, so invalid sequences become U+FFFD instead of failing.

#include <filesystem>
#include <string>
#include <string_view>

namespace kov::core {

// Valid UTF-8 comes back unchanged; each maximal invalid subsequence becomes one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The path's own bytes as lossy UTF-8 text.
std::string lossy_path_text(const std::filesystem::path& path);

// Whether the bytes are well-formed UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view bytes);

// The first `count` characters (Unicode scalar values) of valid UTF-8 text, or all of it when
// shorter: messages are cut by characters so that a cut never splits one.
std::string_view first_chars(std::string_view text, std::size_t count);

// The text without Unicode white space (the White_Space property) at either end; bytes that are not
// valid UTF-8 are never taken for white space.
std::string_view trim_unicode_white(std::string_view text);

// The text without ASCII white space (blank, tab, line breaks, form and vertical feed) at either
// end: for what tools print, where a no-break space is text.
std::string_view trim_ascii_white(std::string_view text);

}  // namespace kov::core
