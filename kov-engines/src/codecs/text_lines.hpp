#pragma once
// Splitting text into lines, as the document conversions and the DOCX writer read it.

#include <string_view>
#include <vector>

namespace kov::engines {

// A line ends at each LF; the LF and one CR right before it are not part of it. A final LF does
// not start another (empty) line, an empty text has no lines, and a lone CR stays in its line.
std::vector<std::string_view> text_lines(std::string_view text);

}  // namespace kov::engines
