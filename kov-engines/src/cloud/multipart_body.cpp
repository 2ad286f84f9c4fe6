/*
 * Builds a multipart/form-data request body from three pieces: a random boundary, a file name made
 * fit for a quoted header parameter, and the body itself. The body holds the text fields in the
 * order given, followed by the file part.
 */
#include "cloud/multipart_body.hpp"

#include "cloud/random_text.hpp"
#include "kov/core/lossy_text.hpp"
#include "kov/core/try.hpp"

namespace kov::engines::cloud {

using namespace kov::core;

[[nodiscard]] std::expected<std::string, EngineError> multipart_boundary() {
  // The random text is cut to its first 24 characters, giving a 28-character boundary that starts
  // with "kov-".
  return "kov-" + KOV_TRY(random_base64url(48)).substr(0, 24);
}

std::string multipart_file_name(const std::filesystem::path& file) {
  const std::filesystem::path last = file.filename();
  // A path with no file-name part, such as one that ends in a separator, is sent as "audio".
  if (last.empty()) return "audio";
  const std::string text = lossy_path_text(last);
  std::string name;
  name.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // C0 controls, DEL and the double quote are dropped, so the name can neither close the quoted
    // filename nor break the header line.
    if (c < 0x20 || c == 0x7F || c == '"') continue;
    // C1 controls, U+0080 to U+009F, are the two-byte sequences C2 80 to C2 9F.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // This skips the C2 lead byte, and the loop's own ++i then skips the continuation byte after
      // it.
      ++i;
      continue;
    }
    name += static_cast<char>(c);
  }
  return name;
}

std::string multipart_body(std::string_view boundary, const MultipartFields& fields, std::string_view file_name,
                           std::string_view file_bytes) {
  std::string body;
  body.reserve(file_bytes.size() + 512);
  for (const auto& [name, value] : fields) {
    body.append("--").append(boundary).append("\r\n");
    body.append("Content-Disposition: form-data; name=\"").append(name).append("\"\r\n\r\n");
    body.append(value).append("\r\n");
  }
  body.append("--").append(boundary).append("\r\n");
  body.append("Content-Disposition: form-data; name=\"file\"; filename=\"").append(file_name).append("\"\r\n");
  body.append("Content-Type: application/octet-stream\r\n\r\n");
  body.append(file_bytes);
  // The CRLF before the closing delimiter belongs to the delimiter, not to the file's bytes.
  body.append("\r\n--").append(boundary).append("--\r\n");
  return body;
}

}  // namespace kov::engines::cloud
