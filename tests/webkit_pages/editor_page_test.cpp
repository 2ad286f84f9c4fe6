// The editor page in an editor window as the shell builds it: it runs under the policy, asks for
// the edit and its first picture, draws the crop view (and draws again what another window uncovers),
// and starts over on "editor:load" for a background edit in the reused, taller window.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "page_session.hpp"
#include "pixel_kinds.hpp"
#include "sample_image.hpp"
#include "window_capture.hpp"

using namespace std::chrono_literals;
using namespace kov::webkit_pages;
using nlohmann::json;

namespace {

constexpr int kLeft = 820, kTop = 40;
constexpr int kWidth = 500, kCropHeight = 640, kBackgroundHeight = 720;

constexpr Rgba kPaper{0xFB, 0xF7, 0xF1, 255};
constexpr Rgba kAccent{0xFF, 0x4F, 0x1F, 255};

// The window of an edit as the shell makes it on the first edit.
kov::desktop::WindowSpec editor_spec(const kov::ui::AppConfig& config) {
  kov::desktop::WindowSpec spec;
  spec.label = "editor";
  spec.page = "editor.html";
  spec.title = config.product_name;
  spec.width = kWidth;
  spec.height = kCropHeight;
  spec.position = kov::desktop::PointF{kLeft, kTop};
  return spec;
}

json editor_info(const std::string& kind, std::vector<std::string> names) {
  return {{"kind", kind}, {"names", names}, {"unit", "px"}, {"width", kSampleWidth}, {"height", kSampleHeight}};
}

// Where the picture is drawn, per quadrant of the sample.
struct Quadrants {
  Box top_left, top_right, bottom_left, bottom_right;
};

Quadrants find_quadrants(const Shot& s, Box within) {
  auto find = [&](Rgba want) { return s.bounds(within, [&](Rgba c) { return near(c, want, 6); }); };
  return {find(kTopLeft), find(kTopRight), find(kBottomLeft), find(kBottomRight)};
}

bool all_found(const Quadrants& q) {
  return q.top_left.width && q.top_right.width && q.bottom_left.width && q.bottom_right.width;
}

// The four quadrants sit edge to edge, each of the expected size, and the whole picture is
// centred across the 500 px window.
void expect_picture(const Quadrants& q, int quadrant_width, int quadrant_height, const char* where) {
  SCOPED_TRACE(where);
  for (const Box& b : {q.top_left, q.top_right, q.bottom_left, q.bottom_right}) {
    EXPECT_NEAR(b.width, quadrant_width, 4);
    EXPECT_NEAR(b.height, quadrant_height, 4);
  }
  EXPECT_NEAR(q.top_right.x, q.top_left.x + q.top_left.width, 3);
  EXPECT_NEAR(q.bottom_left.y, q.top_left.y + q.top_left.height, 3);
  EXPECT_NEAR(q.bottom_left.x, q.top_left.x, 1);
  EXPECT_NEAR(q.top_right.y, q.top_left.y, 1);
  EXPECT_NEAR(q.bottom_right.x, q.top_right.x, 1);
  EXPECT_NEAR(q.bottom_right.y, q.bottom_left.y, 1);
  const int left = q.top_left.x, right = q.top_right.x + q.top_right.width;
  EXPECT_NEAR((left + right) / 2.0, kWidth / 2.0, 2.5) << left << ".." << right;
}

// Width of the header's title text: "Crop" is short, "Add Background" long.
int title_width(const Shot& s) { return s.bounds({100, 0, 300, 30}, ink).width; }

// Pixels of `box` that differ between two captures of the same window.
int differing(const Shot& a, const Shot& b, Box box) {
  int n = 0;
  for (int y = box.y; y < box.y + box.height; ++y)
    for (int x = box.x; x < box.x + box.width; ++x)
      if (!near(a.at(x, y), b.at(x, y), 0)) ++n;
  return n;
}

// Another program's window over `box` of the screen for a moment, then gone: without a compositor
// the X server leaves the uncovered area to the window below to draw again.
void pass_a_window_over(Box box) {
  GtkWidget* other = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_move(GTK_WINDOW(other), box.x, box.y);
  gtk_window_set_default_size(GTK_WINDOW(other), box.width, box.height);
  gtk_widget_set_app_paintable(other, TRUE);
  g_signal_connect(other, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                     cairo_set_source_rgb(cr, 1, 0, 1);
                     cairo_paint(cr);
                     return TRUE;
                   }),
                   nullptr);
  gtk_widget_show(other);
  pump_for(300ms);
  gtk_widget_destroy(other);
  pump_for(300ms);
}

// The accent button at the footer's right: fully coloured only while enabled.
int apply_button_pixels(const Shot& s) { return s.count({300, s.height() - 60, 190, 60}, mark_orange); }

}  // namespace

TEST(EditorPage, DrawsACropEditThenABackgroundEditInTheReusedWindow) {
  KOV_REQUIRE_DISPLAY();
  auto started = PageSession::start();
  ASSERT_TRUE(started) << started.error();
  PageSession& session = **started;

  json info = editor_info("crop", {"sample.png"});
  session.answer("editor_info", [&](const kov::desktop::CommandCall&) { return Answer::value(info.dump()); });
  const std::vector<std::uint8_t> png = sample_png();
  ASSERT_FALSE(png.empty());
  session.answer("editor_image", [&](const kov::desktop::CommandCall&) { return Answer::file(png, "image/png"); });

  // ---- the first edit: the page loads with its window and asks for it on its own.
  auto made = session.create_window(editor_spec(session.config()));
  ASSERT_TRUE(made) << made.error();
  ASSERT_TRUE(pump_until([&] { return session.calls_named("editor_image").size() == 1; }, 20s))
      << "the page never asked for the picture\n"
      << describe(session.problems());

  const Box crop_stage{0, 40, kWidth, 400};
  auto crop = capture_settled(
      session.toplevel("editor"),
      [&](const Shot& s) { return all_found(find_quadrants(s, crop_stage)) && apply_button_pixels(s) > 300; }, 20s);
  ASSERT_TRUE(crop.shot) << "the editor window was never mapped";
  auto saved = crop.shot->save_png(screenshot_path("editor-crop"));
  EXPECT_TRUE(saved) << saved.error();
  ASSERT_TRUE(crop.settled) << "the crop view never showed the picture: see " << screenshot_path("editor-crop") << "\n"
                            << describe(session.problems());
  {
    const Shot& s = *crop.shot;
    ASSERT_EQ(s.width(), kWidth);
    ASSERT_EQ(s.height(), kCropHeight);
    EXPECT_TRUE(near(s.at(2, 2), kPaper, 2)) << hex(s.at(2, 2));
    EXPECT_LT(title_width(s), 50) << "\"Crop\"";
    // 400 x 300 fitted into the 460 x 380 stage: 460 x 345, so each quadrant 230 x 172.5, less
    // the crop box's 2 px border on the outer edges.
    const Quadrants q = find_quadrants(s, crop_stage);
    expect_picture(q, 228, 171, "crop view");
    // The crop box is the whole picture: its accent border runs just outside the picture's top.
    const int border_row = q.top_left.y - 1;
    EXPECT_GT(s.count({q.top_left.x, border_row, 2 * q.top_left.width, 1}, [](Rgba c) { return near(c, kAccent, 6); }),
              400)
        << "the crop box's top border";
  }

  // ---- a window passes over the picture and goes: the uncovered part is drawn again.
  {
    const Box covered{100, 100, 240, 200};  // in the window; on the screen at the window's place
    pass_a_window_over({kLeft + covered.x, kTop + covered.y, covered.width, covered.height});
    const auto after = capture(session.toplevel("editor"));
    ASSERT_TRUE(after);
    const int changed = differing(*crop.shot, *after, covered);
    if (changed) (void)after->save_png(screenshot_path("editor-uncovered"));
    EXPECT_EQ(changed, 0) << "pixels not drawn again: see " << screenshot_path("editor-uncovered");
  }

  // ---- the next edit reuses the window, as the shell does it: hidden after the crop, then taller,
  // "editor:load", shown, focused. From the show on, no picture of the crop edit is seen.
  session.desk().hide_window("editor");
  pump_for(300ms);
  info = editor_info("background", {"a.png", "b.png"});
  session.desk().resize_window("editor", kWidth, kBackgroundHeight);
  session.desk().emit_all("editor:load", "null");
  session.desk().show_window("editor");
  session.desk().focus_window("editor");
  int captures = 0;
  std::optional<Shot> crop_seen;
  ASSERT_TRUE(pump_until(
      [&] {
        if (auto now = capture(session.toplevel("editor"))) {
          ++captures;
          const int title = title_width(*now);
          if (title > 0 && title < 50 && !crop_seen) crop_seen = std::move(now);
        }
        // The window may be shown only once the page has its picture: look until it is.
        return session.calls_named("editor_image").size() == 2 && captures > 0;
      },
      20s))
      << "editor:load never reloaded the edit\n"
      << describe(session.problems());
  if (crop_seen) (void)crop_seen->save_png(screenshot_path("editor-previous-mode"));
  EXPECT_FALSE(crop_seen) << "the reused window showed the crop edit: see " << screenshot_path("editor-previous-mode");
  EXPECT_GT(captures, 0);

  const Box background_stage{0, 40, kWidth, 340};
  auto background = capture_settled(
      session.toplevel("editor"),
      [&](const Shot& s) {
        return s.height() == kBackgroundHeight && all_found(find_quadrants(s, background_stage)) &&
               title_width(s) > 90 && apply_button_pixels(s) > 300;
      },
      20s);
  ASSERT_TRUE(background.shot);
  saved = background.shot->save_png(screenshot_path("editor-background"));
  EXPECT_TRUE(saved) << saved.error();
  ASSERT_TRUE(background.settled) << "the background preview never showed: see " << screenshot_path("editor-background")
                                  << "\n"
                                  << describe(session.problems());
  {
    const Shot& s = *background.shot;
    ASSERT_EQ(s.height(), kBackgroundHeight);
    // The picture with 8 % padding (32 px) on every side, fitted into the 460 x 320 stage: scale
    // 320 / 364, so each quadrant is about 176 x 132.
    const Quadrants q = find_quadrants(s, background_stage);
    expect_picture(q, 176, 132, "background preview");
    // Around the picture lies the first backdrop, not the page's paper.
    const Rgba backdrop = s.at(q.top_left.x - 14, q.top_left.y - 14);
    EXPECT_TRUE(opaque(backdrop) && !near(backdrop, kPaper, 6)) << hex(backdrop);
  }

  // What the page asked, in order, and nothing else.
  std::vector<std::string> asked;
  for (const auto& c : session.calls()) asked.push_back(c.window + " " + c.name + " " + json::parse(c.json).dump());
  EXPECT_EQ(asked,
            (std::vector<std::string>{"editor editor_info {}", R"(editor editor_image {"full":false,"index":0})",
                                      "editor editor_info {}", R"(editor editor_image {"full":true,"index":0})"}));
  EXPECT_TRUE(session.problems().empty()) << describe(session.problems());
}
