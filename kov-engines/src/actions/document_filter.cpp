#include "actions/document_filter.hpp"

#include "kov/engines/job_support.hpp"

namespace kov {
namespace {

// pandoc runs filters after reading and before writing. With --sandbox its readers and writers
// read only the files named on the command line, but it is this filter that keeps an image
// address from ever being fetched. The pictures a document carries itself (a docx's, odt's or
// rtf's own media, which the reader put in pandoc's media bag, and data: addresses) are kept;
// any other image would have to be fetched or read from disk, and becomes its description.
constexpr std::string_view kFilter = R"lua(
local to_typst = FORMAT == 'typst'

-- The image types typst decodes, by media type, and the extension each is written with.
local typst_images = {
  ['image/png'] = 'png', ['image/jpeg'] = 'jpg', ['image/gif'] = 'gif',
  ['image/webp'] = 'webp', ['image/svg+xml'] = 'svg',
}

local function percent_decoded(text)
  return (text:gsub('%%(%x%x)', function(hex) return string.char(tonumber(hex, 16)) end))
end

-- How often each identifier that the typst writer turns into a label occurs; a link to a label
-- that is missing, or that occurs twice, stops typst.
local labels = {}
local function count_label(el)
  if el.identifier ~= '' then labels[el.identifier] = (labels[el.identifier] or 0) + 1 end
end

local written = 0

local function image(img)
  local inline_data = img.src:sub(1, 5):lower() == 'data:'
  local mime, contents = pandoc.mediabag.lookup(img.src)
  if not mime and not inline_data then return img.caption end
  if not to_typst then return nil end
  if not mime then
    -- Decoded from the address itself: nothing is read or fetched.
    local ok, data_mime, data = pcall(pandoc.mediabag.fetch, img.src)
    if ok then mime, contents = data_mime, data end
  end
  local extension = mime and typst_images[mime:lower()]
  if not extension then return img.caption end
  -- Written under a name of ours into the working folder, which is typst's root.
  written = written + 1
  local name = string.format('image-%d.%s', written, extension)
  local file = assert(io.open(name, 'wb'))
  file:write(contents)
  file:close()
  img.src = name
  return img
end

local function link(l)
  if not to_typst then return nil end
  if l.target == '' then return l.content end
  if l.target:sub(1, 1) == '#' and labels[percent_decoded(l.target:sub(2))] ~= 1 then return l.content end
  return nil
end

return {
  { Header = count_label, Div = count_label, Span = count_label, Table = count_label, Figure = count_label },
  { Image = image, Link = link },
}
)lua";

}  // namespace

std::string_view document_filter_source() { return kFilter; }

std::expected<std::filesystem::path, EngineError> write_document_filter(const std::filesystem::path& work_dir) {
  std::filesystem::path path = work_dir / "document-filter.lua";
  if (auto written = write_whole_file(path, kFilter); !written) return std::unexpected(failed_from(written.error()));
  return path;
}

}  // namespace kov
