/*
 * Opens a PDF through PDFium's custom-reader interface, then loads, renders and pulls text from
 * its pages. open_pdf builds a State holding the file descriptor, the reader struct that points at
 * it, the document and its form environment. PdfiumDocument owns that State, and load_page hands
 * out PdfiumPage objects that share its api and form handle. A page renders into a PDFium bitmap
 * that a RenderedPage then owns, and copy_picture turns a view of such pixels into an owned
 * Picture. The State's destructor exits the form and closes the document, so pages, which call
 * into that form when closed, must be destroyed before their document.
 */
#include "runners/pdfium_document.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kov/core/try.hpp"
#include "kov/core/utf8.hpp"
#include "kov/engines/unique_fd.hpp"

namespace kov::engines {

// State lives on the heap behind a unique_ptr so that access.param, which points at fd, and the
// form_info given to PDFium keep their addresses when a PdfiumDocument is moved.
struct PdfiumDocument::State {
  const pdfium::Api* api = nullptr;
  std::filesystem::path path;
  UniqueFd fd;
  pdfium::FileAccess access{};
  pdfium::FormFillInfo form_info{};
  pdfium::Document document = nullptr;
  pdfium::FormHandle form = nullptr;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  // The form environment is exited before its document is closed; handles left null by an open
  // that failed early are skipped, and fd closes itself afterwards.
  ~State() {
    if (form != nullptr) api->ExitFormFillEnvironment(form);
    if (document != nullptr) api->CloseDocument(document);
  }
};

namespace {

// pdf_file_reader's block callback: exactly `size` bytes from `position`, or a failed read.
int read_block(void* param, unsigned long position, unsigned char* buffer, unsigned long size) {
  // param is the address of State::fd, as open_pdf sets it.
  const int fd = static_cast<const UniqueFd*>(param)->get();
  unsigned long done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd, buffer + done, size - done, static_cast<off_t>(position + done));
    if (got < 0 && errno == EINTR) continue;
    // Zero bytes means the file ends before position plus size, so the block fails rather than
    // leaving part of the buffer unfilled.
    if (got <= 0) return 0;
    done += static_cast<unsigned long>(got);
  }
  return 1;
}

// A pixel count from a size in points and a scale: rounded, at least 1; none when it is not a
// usable bitmap side.
std::optional<int> pixel_side(double value) {
  if (!std::isfinite(value) || value < 0.0) return std::nullopt;
  const double rounded = std::max(1.0, std::round(value));
  // The cap keeps a row of 4-byte pixels within int; for example 600.4 gives 600, 0.2 rounds to 0
  // and is raised to 1, and NaN or a negative value gives none.
  if (rounded > static_cast<double>(INT_MAX / 4)) return std::nullopt;
  return static_cast<int>(rounded);
}

// Frees a PDFium bitmap however rendering ends.
struct BitmapGuard {
  const pdfium::Api& api;
  pdfium::Bitmap bitmap;
  ~BitmapGuard() {
    if (bitmap != nullptr) api.BitmapDestroy(bitmap);
  }
};

}  // namespace

PdfiumDocument::PdfiumDocument(std::unique_ptr<State> state) : state_(std::move(state)) {}
PdfiumDocument::PdfiumDocument(PdfiumDocument&&) noexcept = default;
PdfiumDocument& PdfiumDocument::operator=(PdfiumDocument&&) noexcept = default;
PdfiumDocument::~PdfiumDocument() = default;

int PdfiumDocument::page_count() const { return state_->api->GetPageCount(state_->document); }

[[nodiscard]] std::expected<PdfiumPage, EngineError> PdfiumDocument::load_page(int index) const {
  pdfium::Page page = state_->api->LoadPage(state_->document, index);
  // A page PDFium cannot load is reported as the whole file being unreadable.
  if (page == nullptr) return std::unexpected(unreadable_error(state_->path));
  return PdfiumPage(*state_->api, page, state_->form);
}

[[nodiscard]] std::expected<PdfiumDocument, EngineError> open_pdf(const PdfiumSession& session,
                                                                  const std::filesystem::path& path) {
  auto state = std::make_unique<PdfiumDocument::State>();
  state->api = &session.api();
  state->path = path;
  state->fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!state->fd.is_open()) return std::unexpected(unreadable_error(path));
  const off_t length = ::lseek(state->fd.get(), 0, SEEK_END);
  // Seeking to the end gives the file size; a failed seek is recorded as 0.
  state->access.file_length = length < 0 ? 0 : static_cast<unsigned long>(length);
  state->access.get_block = read_block;
  state->access.param = &state->fd;
  // Never a password: protected documents are unreadable to us.
  state->document = state->api->LoadCustomDocument(&state->access, nullptr);
  // Returning here destroys the State, closing the descriptor and, on the next line's failure, the
  // loaded document too; a document with no pages counts as unreadable.
  if (state->document == nullptr) return std::unexpected(unreadable_error(path));
  if (state->api->GetPageCount(state->document) <= 0) return std::unexpected(unreadable_error(path));
  // Form fields are drawn through the form environment; it needs no callbacks of ours.
  state->form = state->api->InitFormFillEnvironment(state->document, &state->form_info);
  return PdfiumDocument(std::move(state));
}

PdfiumPage::PdfiumPage(const pdfium::Api& api, pdfium::Page page, pdfium::FormHandle form)
    : api_(&api), page_(page), form_(form) {
  if (form_ != nullptr) api_->FormOnAfterLoadPage(page_, form_);
}

PdfiumPage::PdfiumPage(PdfiumPage&& other) noexcept : api_(other.api_), page_(other.page_), form_(other.form_) {
  // Only page_ is cleared; the moved-from destructor then returns at once, so each page is closed
  // a single time.
  other.page_ = nullptr;
}

PdfiumPage::~PdfiumPage() {
  if (page_ == nullptr) return;
  if (form_ != nullptr) api_->FormOnBeforeClosePage(page_, form_);
  api_->ClosePage(page_);
}

float PdfiumPage::width_pt() const { return api_->GetPageWidthF(page_); }
float PdfiumPage::height_pt() const { return api_->GetPageHeightF(page_); }

[[nodiscard]] std::expected<RenderedPage, EngineError> PdfiumPage::render(double width_px, double height_px) const {
  const std::optional<int> width = pixel_side(width_px);
  const std::optional<int> height = pixel_side(height_px);
  if (!width || !height) return std::unexpected(EngineError::failed("the page is too large to render"));
  // The product is taken in 64 bits because two sides near INT_MAX / 4 would overflow int.
  const std::uint64_t pixels = static_cast<std::uint64_t>(*width) * static_cast<std::uint64_t>(*height);
  if (pixels > kMaxRenderPixels) {
    return std::unexpected(
        EngineError::failed(fmt::format("the page is too large to render at {} x {} pixels", *width, *height)));
  }
  // BitmapGuard destroys the bitmap on every early return below.
  BitmapGuard bitmap{*api_, api_->BitmapCreate(*width, *height, 1)};
  if (bitmap.bitmap == nullptr) {
    return std::unexpected(
        EngineError::failed(fmt::format("PDFium could not allocate a {} x {} bitmap", *width, *height)));
  }
  // Filling with opaque white first gives areas the page leaves unpainted a white background.
  api_->BitmapFillRect(bitmap.bitmap, 0, 0, *width, *height, 0xFFFFFFFFul);
  // Page and form drawing get the same flags, so form fields come out in the page's byte order.
  const int flags = pdfium::kRenderAnnotations | pdfium::kRenderReverseByteOrder;
  api_->RenderPageBitmap(bitmap.bitmap, page_, 0, 0, *width, *height, 0, flags);
  // Form fields are drawn after the page content so they land on top of it.
  if (form_ != nullptr) api_->FormDraw(form_, bitmap.bitmap, page_, 0, 0, *width, *height, 0, flags);

  const int got_width = api_->BitmapGetWidth(bitmap.bitmap);
  const int got_height = api_->BitmapGetHeight(bitmap.bitmap);
  const int stride = api_->BitmapGetStride(bitmap.bitmap);
  const auto* buffer = static_cast<const std::uint8_t*>(api_->BitmapGetBuffer(bitmap.bitmap));
  // Checks run before the buffer is trusted: for example a width of 600 needs a stride of at least
  // 2400 bytes.
  if (got_width != *width || got_height != *height || api_->BitmapGetFormat(bitmap.bitmap) != pdfium::kBitmapBgra ||
      stride < *width * 4 || buffer == nullptr) {
    return std::unexpected(EngineError::failed("PDFium returned an unexpected bitmap"));
  }
  RenderedPage page(*api_, bitmap.bitmap, static_cast<std::uint32_t>(*width), static_cast<std::uint32_t>(*height),
                    static_cast<std::size_t>(stride), buffer);
  // Clearing the guard's pointer stops it from freeing the bitmap that the RenderedPage now holds.
  bitmap.bitmap = nullptr;  // the rendered page frees it now
  return page;
}

[[nodiscard]] std::expected<Picture, EngineError> PdfiumPage::render_rgba(double width_px, double height_px) const {
  const auto rendered = KOV_TRY(render(width_px, height_px));
  // The RenderedPage is a local, so its bitmap is freed on return, after copy_picture has copied
  // the pixels out.
  return copy_picture(rendered.rgba());
}

RenderedPage::RenderedPage(RenderedPage&& other) noexcept
    : api_(other.api_),
      bitmap_(other.bitmap_),
      width_(other.width_),
      height_(other.height_),
      stride_(other.stride_),
      pixels_(other.pixels_) {
  // The moved-from object gives up the bitmap, so it is destroyed only once.
  other.bitmap_ = nullptr;
}

RenderedPage::~RenderedPage() {
  if (bitmap_ != nullptr) api_->BitmapDestroy(bitmap_);
}

std::string PdfiumPage::text() const {
  pdfium::TextPage text = api_->TextLoadPage(page_);
  if (text == nullptr) return {};
  // The page's own box in its user space: a box that does not start at the origin, or a rotated
  // page, would lose text to a rectangle of the displayed width and height.
  pdfium::RectF box{};
  // When no box is reported, the fallback starts at the origin with the displayed size, top at the
  // height since page space's y grows upward.
  if (api_->GetPageBoundingBox(page_, &box) == 0) box = {0.0f, height_pt(), width_pt(), 0.0f};
  std::string result;
  // The first call, with no buffer, gives the length to allocate; the buffer then gets one extra
  // zeroed unit.
  const int count = api_->TextGetBoundedText(text, box.left, box.top, box.right, box.bottom, nullptr, 0);
  if (count > 0) {
    std::vector<unsigned short> units(static_cast<std::size_t>(count) + 1, 0);
    const int got = api_->TextGetBoundedText(text, box.left, box.top, box.right, box.bottom, units.data(),
                                             static_cast<int>(units.size()));
    // The returned count is clamped to the buffer's size so a stray value cannot grow it, and
    // trailing zero units are trimmed before conversion.
    units.resize(static_cast<std::size_t>(std::clamp(got, 0, count + 1)));
    while (!units.empty() && units.back() == 0) units.pop_back();
    result = core::utf16_to_utf8(std::u16string(units.begin(), units.end()));
  }
  // The text page is closed whether or not any text was found.
  api_->TextClosePage(text);
  return result;
}

[[nodiscard]] std::expected<RenderedPage, EngineError> render_pdf_page(const PdfiumPage& page, float dpi) {
  // Points are 1/72 inch: a 612 x 792 pt page at 150 dpi has a scale of about 2.083 and renders at
  // 1275 x 1650 pixels.
  const float scale = dpi / 72.0f;
  return page.render(std::round(page.width_pt() * scale), std::round(page.height_pt() * scale));
}

[[nodiscard]] std::expected<Picture, EngineError> copy_picture(const PictureView& pixels) {
  Picture picture;
  picture.width = pixels.width;
  picture.height = pixels.height;
  picture.channels = pixels.channels;
  try {
    // A bad_alloc here becomes a Failed error instead of escaping.
    picture.pixels.resize(picture.row_bytes() * picture.height);
  } catch (const std::bad_alloc&) {
    return std::unexpected(
        EngineError::failed(fmt::format("not enough memory for a {} x {} page", pixels.width, pixels.height)));
  }
  std::uint8_t* dst = picture.pixels.data();
  for (std::uint32_t y = 0; y < pixels.height; ++y) {
    const std::uint8_t* src = pixels.pixels + static_cast<std::size_t>(y) * pixels.stride;
    // When each pixel holds exactly the kept channels, only row_bytes of each source row are
    // copied, skipping any padding the stride adds.
    if (pixels.pixel_bytes == pixels.channels) {
      std::memcpy(dst, src, picture.row_bytes());
      dst += picture.row_bytes();
      continue;
    }
    // White background, so dropping the alpha byte changes no colour.
    for (std::uint32_t x = 0; x < pixels.width; ++x, src += pixels.pixel_bytes) {
      // Only the first `channels` bytes of each pixel are kept: 4-byte pixels with 3 channels lose
      // their fourth byte.
      for (std::uint8_t c = 0; c < pixels.channels; ++c) *dst++ = src[c];
    }
  }
  return picture;
}

}  // namespace kov::engines
