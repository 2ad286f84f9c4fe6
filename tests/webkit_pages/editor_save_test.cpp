// Saving in the editor page as the real web view runs it: the picture is composed and encoded in a
// worker of the page (the page's own thread stays free), every command names the edit, and a
// see-through picture's clear area shows the background, with the shadow following its shape.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "page_session.hpp"
#include "sample_image.hpp"
#include "window_capture.hpp"

using namespace std::chrono_literals;
using namespace kov::webkit_pages;
using nlohmann::json;

namespace {

constexpr int kSide = 200;

// A 60 % blue circle on nothing.
std::vector<std::uint8_t> circle_png() {
  return png_of(kSide, kSide, [](int x, int y) {
    return Rgba{40, 60, 220, std::hypot(x - 99.5, y - 99.5) < 40 ? 153 : 0};
  });
}

// A JPEG stored 60 x 40 on its side (red above blue) with the EXIF orientation 6: upright it is 40 x 60.
std::vector<std::uint8_t> sideways_jpeg() {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 60, 40);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x) {
      guchar* p = pixels + std::size_t(y) * stride + std::size_t(x) * 3;
      p[0] = y < 20 ? 220 : 30, p[1] = 30, p[2] = y < 20 ? 30 : 220;
    }
  gchar* buffer = nullptr;
  gsize size = 0;
  std::vector<std::uint8_t> jpeg;
  if (gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", nullptr, "quality", "95", nullptr))
    jpeg.assign(reinterpret_cast<const std::uint8_t*>(buffer), reinterpret_cast<const std::uint8_t*>(buffer) + size);
  g_free(buffer);
  g_object_unref(pixbuf);
  if (jpeg.size() < 2) return {};
  // An APP1 segment right after the start of image: "Exif", a big-endian TIFF header and one IFD entry,
  // Orientation (0x0112), SHORT, 1 value: 6.
  const std::vector<std::uint8_t> exif = {0xFF, 0xE1, 0x00, 0x22, 'E',  'x',  'i',  'f',  0x00, 0x00, 'M',  'M',
                                          0x00, 0x2A, 0x00, 0x00, 0x00, 0x08, 0x00, 0x01, 0x01, 0x12, 0x00, 0x03,
                                          0x00, 0x00, 0x00, 0x01, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  jpeg.insert(jpeg.begin() + 2, exif.begin(), exif.end());
  return jpeg;
}

// The pixels of a PNG file, unpremultiplied RGBA.
struct Picture {
  int width = 0, height = 0;
  std::vector<Rgba> pixels;
  Rgba at(int x, int y) const { return pixels[std::size_t(y) * width + x]; }
};

std::optional<Picture> decode(const std::vector<std::uint8_t>& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  const bool ok =
      gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  std::optional<Picture> out;
  if (pixbuf) {
    Picture p{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), {}};
    const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* px = gdk_pixbuf_get_pixels(pixbuf);
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) {
        const guchar* q = px + std::size_t(y) * stride + std::size_t(x) * channels;
        p.pixels.push_back({q[0], q[1], q[2], channels == 4 ? q[3] : 255});
      }
    out = std::move(p);
  }
  g_object_unref(loader);
  return out;
}

WebKitWebView* editor_view(PageSession& session) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(session.toplevel("editor")));
  return child && WEBKIT_IS_WEB_VIEW(child) ? WEBKIT_WEB_VIEW(child) : nullptr;
}

// Runs a script in the page and gives back its value as text (empty when it failed).
std::string evaluate(WebKitWebView* view, const std::string& script) {
  struct Result {
    bool done = false;
    std::string text;
  } result;
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* res, gpointer data) {
        auto* r = static_cast<Result*>(data);
        if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, nullptr)) {
          gchar* s = jsc_value_to_string(v);
          r->text = s ? s : "";
          g_free(s);
          g_object_unref(v);
        }
        r->done = true;
      },
      &result);
  pump_until([&] { return result.done; }, 10s);
  return result.text;
}

bool near_enough(Rgba a, Rgba b) { return near(a, b, 2); }

}  // namespace

TEST(EditorSave, ComposesInAWorkerNamesItsEditAndLetsTheBackgroundShowThroughAClearArea) {
  KOV_REQUIRE_DISPLAY();
  auto started = PageSession::start();
  ASSERT_TRUE(started) << started.error();
  PageSession& session = **started;

  const json info = {{"kind", "background"}, {"names", {"logo.png"}}, {"unit", "px"},
                     {"width", kSide},       {"height", kSide},       {"edit", 3}};
  session.answer("editor_info", [&](const kov::desktop::CommandCall&) { return Answer::value(info.dump()); });
  const std::vector<std::uint8_t> png = circle_png();
  ASSERT_FALSE(png.empty());
  session.answer("editor_image", [&](const kov::desktop::CommandCall&) { return Answer::file(png, "image/png"); });
  std::vector<kov::desktop::CommandCall> saves;
  session.answer("editor_save_background", [&](const kov::desktop::CommandCall& call) {
    saves.push_back(call);
    return Answer::value("null");
  });
  session.answer("editor_done", [&](const kov::desktop::CommandCall&) { return Answer::value("null"); });

  kov::desktop::WindowSpec spec;
  spec.label = "editor";
  spec.page = "editor.html";
  spec.title = session.config().product_name;
  spec.width = 500;
  spec.height = 720;
  spec.position = kov::desktop::PointF{820, 40};
  auto made = session.create_window(spec);
  ASSERT_TRUE(made) << made.error();
  WebKitWebView* view = editor_view(session);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(pump_until([&] { return evaluate(view, "!document.getElementById('apply').disabled") == "true"; }, 20s))
      << describe(session.problems());

  // This web view gives the page canvases in workers: saving never composes on the page's thread.
  EXPECT_EQ(evaluate(view,
                     "typeof OffscreenCanvas === 'function' && typeof Worker === 'function' && "
                     "typeof OffscreenCanvas.prototype.convertToBlob === 'function'"),
            "true");

  // Saved with the default style (shadow 6), then, in the next load, with the shadow at 0.
  const auto save_with = [&](const char* shadow) {
    const std::size_t before = session.calls_named("editor_done").size();
    evaluate(view,
             std::string("(function () { var s = document.getElementById('shadow'); ") +
                 (shadow ? std::string("s.value = '") + shadow + "'; s.dispatchEvent(new Event('input')); " : "") +
                 "document.getElementById('apply').click(); return 1; })()");
    return pump_until([&] { return session.calls_named("editor_done").size() > before; }, 30s);
  };
  ASSERT_TRUE(save_with(nullptr)) << describe(session.problems());
  session.desk().emit_all("editor:load", "null");
  ASSERT_TRUE(pump_until([&] { return evaluate(view, "!document.getElementById('apply').disabled") == "true"; }, 20s));
  ASSERT_TRUE(save_with("0")) << describe(session.problems());

  ASSERT_EQ(saves.size(), 2u);
  for (const auto& s : saves) {
    EXPECT_EQ(s.headers.at("x-index"), "0");
    EXPECT_EQ(s.headers.at("x-edit"), "3");
  }
  for (const auto& done : session.calls_named("editor_done")) EXPECT_EQ(json::parse(done.json), json({{"edit", 3}}));

  const auto shadowed = decode(saves[0].body), bare = decode(saves[1].body);
  ASSERT_TRUE(shadowed && bare);
  ASSERT_EQ(shadowed->width, 232);  // 200 + 2 x 16
  ASSERT_EQ(shadowed->height, 232);
  // The picture's clear area, away from the circle, and its lower left, where a box's shadow fell.
  for (const auto& [x, y] : {std::pair{40, 40}, std::pair{30, 190}, std::pair{200, 200}})
    EXPECT_TRUE(near_enough(shadowed->at(x, y), bare->at(x, y)))
        << x << "," << y << ": " << hex(shadowed->at(x, y)) << " where the background is " << hex(bare->at(x, y));
  // The circle still casts its shadow just below itself.
  EXPECT_LT(shadowed->at(116, 159).r, bare->at(116, 159).r - 10);

  // A photo turned by its EXIF orientation is saved upright, as the page shows it: 40 x 60 with a
  // margin of 5 (8 % of 60), red on the right (the stored top turned clockwise), blue on the left.
  std::vector<std::uint8_t> photo = sideways_jpeg();
  ASSERT_FALSE(photo.empty());
  session.answer("editor_image", [&](const kov::desktop::CommandCall&) { return Answer::file(photo, "image/jpeg"); });
  session.desk().emit_all("editor:load", "null");
  ASSERT_TRUE(pump_until([&] { return evaluate(view, "!document.getElementById('apply').disabled") == "true"; }, 20s));
  EXPECT_EQ(evaluate(view, "document.getElementById('paddingValue').textContent"), "5 px");
  ASSERT_TRUE(save_with("0")) << describe(session.problems());
  ASSERT_EQ(saves.size(), 3u);
  const auto upright = decode(saves[2].body);
  ASSERT_TRUE(upright);
  EXPECT_EQ(upright->width, 50);
  EXPECT_EQ(upright->height, 70);
  if (upright->width == 50 && upright->height == 70) {
    EXPECT_GT(upright->at(40, 35).r, 150) << hex(upright->at(40, 35));
    EXPECT_GT(upright->at(10, 35).b, 150) << hex(upright->at(10, 35));
  }
  EXPECT_TRUE(session.problems().empty()) << describe(session.problems());
}
