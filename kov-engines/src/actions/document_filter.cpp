/*
 * Keeps the Lua filter that pandoc runs between reading and writing as one constant inside the
 * program, and writes it into a conversion's work folder on request. For every writer, the filter
 * replaces an image by its caption when the image is neither in pandoc's media bag nor a data:
 * address. Only when the writer is typst does it do more. It writes each kept image of a type
 * typst decodes into the working folder under a numbered name, or replaces the image by its
 * caption. It turns each internal link into a typst query that links only when its label occurs
 * exactly once. It writes inline code as its own #raw call, turns line breaks in definition terms
 * into spaces, makes keywords typst strings and drops a language tag not shaped like two or three
 * letters. document_filter_source and write_document_filter hand out the same text.
 */
#include "actions/document_filter.hpp"

#include "kov/core/try.hpp"
#include "kov/engines/whole_file.hpp"

namespace kov::engines {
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

-- A typst string literal of the text.
local function typst_string(text)
  return '"' .. text:gsub('[\\"]', '\\%0'):gsub('\n', '\\n') .. '"'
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

-- typst stops at a link to a label that is missing or occurs twice, and whether the writer's
-- label for an identifier takes hold depends on where it stands (one on an empty span, or on a
-- span inside a heading, never does). So the document itself asks typst: the link when its label
-- is there exactly once, else its words alone.
local function link(l)
  if not to_typst then return nil end
  if l.target == '' or l.target == '#' then return l.content end
  if l.target:sub(1, 1) ~= '#' then return nil end
  local target = 'label(' .. typst_string(percent_decoded(l.target:sub(2))) .. ')'
  local result = pandoc.Inlines({})
  result:insert(pandoc.RawInline('typst', '#context { if query(' .. target .. ').len() == 1 { link(' .. target .. ')['))
  result:extend(l.content)
  result:insert(pandoc.RawInline('typst', '] } else ['))
  result:extend(l.content)
  result:insert(pandoc.RawInline('typst', '] }'))
  return result
end

-- Inline code written as a call of our own, ended with ";" so that text right after it (".cache",
-- "(2)") is not read as part of the call, as the writer's own "#raw(...)" would be.
local function code(c)
  if not to_typst then return nil end
  local lang = c.classes[1] and ('lang: ' .. typst_string(c.classes[1]) .. ', ') or ''
  return pandoc.RawInline('typst', '#raw(' .. lang .. typst_string(c.text) .. ');')
end

-- A line break inside the term of a definition list ends the term early for typst.
local function definition_list(list)
  if not to_typst then return nil end
  for _, item in ipairs(list.content) do
    item[1] = item[1]:walk({ LineBreak = function() return pandoc.Space() end })
  end
  return list
end

-- The template hands keywords to typst as code and the language as a code it checks: keywords
-- become strings, and a language typst would refuse is left out.
local function meta(m)
  if not to_typst then return nil end
  if m.keywords then
    local list = m.keywords.t == 'MetaList' and m.keywords or { m.keywords }
    local strings = pandoc.List({})
    for _, keyword in ipairs(list) do
      strings:insert(pandoc.MetaInlines({ pandoc.RawInline('typst', typst_string(pandoc.utils.stringify(keyword))) }))
    end
    m.keywords = strings
  end
  if m.lang and not pandoc.utils.stringify(m.lang):match('^%a%a%a?$')
      and not pandoc.utils.stringify(m.lang):match('^%a%a%a?[-_]') then
    m.lang = nil
  end
  return m
end

return {
  { Image = image, Link = link, Code = code, DefinitionList = definition_list, Meta = meta },
}
)lua";

}  // namespace

// The view points at the constant's string literal, so it stays valid for the whole run of the
// program and needs no copy.
std::string_view document_filter_source() { return kFilter; }

// Returns the path only after the whole filter is on disk; a failed write is passed on as the
// error from write_whole_file, with no path.
[[nodiscard]] std::expected<std::filesystem::path, EngineError> write_document_filter(
    const std::filesystem::path& work_dir) {
  // A fixed name, so a second call for the same folder overwrites the first file rather than
  // adding another.
  std::filesystem::path path = work_dir / "document-filter.lua";
  KOV_TRY(write_whole_file(path, kFilter));
  return path;
}

}  // namespace kov::engines
