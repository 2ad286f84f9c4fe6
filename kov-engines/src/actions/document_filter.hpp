#pragma once
// The pandoc filter every document conversion runs through. It keeps a conversion to the document
// itself: images that would have to be fetched or read from elsewhere become their description
// before pandoc could reach for them. For typst it also neutralises what typst would refuse
// (links to labels that are missing or ambiguous, empty links, image types it cannot decode,
// keywords and language tags the template hands over as code, text that would run on into an
// inline code call, line breaks in definition terms) and writes the images it keeps into pandoc's
// working folder, so typst needs no other folder.

#include <expected>
#include <filesystem>
#include <string_view>

#include "kov/engines/engine_error.hpp"

namespace kov::engines {

// The filter's Lua source, shipped inside the program so that it cannot go missing or be swapped.
std::string_view document_filter_source();

// Writes the filter into `work_dir` and returns its path; Failed with the system's text.
[[nodiscard]] std::expected<std::filesystem::path, EngineError> write_document_filter(
    const std::filesystem::path& work_dir);

}  // namespace kov::engines
