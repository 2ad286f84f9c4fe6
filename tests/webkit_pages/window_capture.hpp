#pragma once
// Screenshots of a window as the X server holds its contents, and the pixel questions the page
// tests ask of them.

#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace kov::webkit_pages {

struct Rgba {
  int r = 0, g = 0, b = 0, a = 255;
};

// Each channel within `tolerance` (alpha included).
bool near(Rgba got, Rgba want, int tolerance);
// "#RRGGBB" text for messages.
std::string hex(Rgba c);

struct Box {
  int x = 0, y = 0, width = 0, height = 0;
};

class Shot {
 public:
  explicit Shot(GdkPixbuf* pixbuf);  // takes the reference
  Shot(const Shot& other);
  Shot& operator=(const Shot& other);
  ~Shot();

  int width() const;
  int height() const;
  Rgba at(int x, int y) const;  // outside the image: fully transparent black
  int count(Box box, const std::function<bool(Rgba)>& match) const;
  // The smallest box holding every matching pixel of `within` (empty when none matches).
  Box bounds(Box within, const std::function<bool(Rgba)>& match) const;
  bool same_pixels(const Shot& other) const;
  [[nodiscard]] std::expected<void, std::string> save_png(const std::string& path) const;

 private:
  GdkPixbuf* pixbuf_;
};

// The window's contents, alpha included for a window with a see-through visual.
std::optional<Shot> capture(GtkWidget* toplevel);

struct Settled {
  std::optional<Shot> shot;  // the last capture made (none when the window never mapped)
  bool settled = false;
};

// Captures every 150 ms until `drawn` holds and the picture has stopped changing, so transitions
// have ended. Under Xvfb WebKit can leave a couple of hundred milliseconds between the frames of
// one change, so "stopped" means four identical captures in a row; when that does not happen
// within `limit`, `settled` is false and `shot` is the last capture, for a look at what went wrong.
Settled capture_settled(GtkWidget* toplevel, const std::function<bool(const Shot&)>& drawn,
                        std::chrono::milliseconds limit);

}  // namespace kov::webkit_pages
