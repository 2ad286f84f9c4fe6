// A small X client for the end-to-end scripts: what is on the screen, and what gets mapped on it.
//
//   x11_screen root-colour RRGGBB          paint the root window one colour (the "desktop" behind windows)
//   x11_screen resources TEXT              set the X resources to TEXT ("" for none), as xrdb does: the
//                                          root window's RESOURCE_MANAGER, read by programs when they
//                                          start (start the server with -noreset, or they go when the
//                                          last client leaves)
//   x11_screen pixel X Y                   print the colour on screen at (X, Y) as RRGGBB
//   x11_screen grab X Y W H OUT.ppm        save that part of the screen
//   x11_screen find RRGGBB X Y W H         print "X Y", the middle of the pixels of that colour in that
//                                          part of the screen (exit 1 when there are none)
//   x11_screen bands RRGGBB TOL X Y W H    print one line "TOP BOTTOM LEFT RIGHT" (inclusive, screen
//                                          coordinates) for each run of rows in that part of the screen
//                                          holding pixels within TOL of that colour in every channel,
//                                          from the top: the lines of a text drawn in that colour
//   x11_screen maps SECONDS                log top-level windows mapped, moved and unmapped meanwhile:
//                                          "map|move|unmap 0xID X Y W H or=0|1" (or: override-redirect)
//   x11_screen probe W H REF.ppm MS        wait up to MS ms for a top-level window of W x H to be mapped,
//                                          then grab its area until it is unmapped or shaped to nothing
//                                          and compare each grab with REF (a grab of the same area taken
//                                          before, of what shows with the window off the screen); prints
//                                          "frames N worst D" (D: most pixels that differed in one grab)
//                                          and saves that grab as REF.worst.ppm. Exit 1 when no map came
//                                          or nothing was grabbed.
//
//   x11_screen release W H MS              let go of pointer button 1 (XTest) and follow the screen for MS ms:
//                                          prints "mapped T" once a top-level window of W x H is mapped,
//                                          "drawn T" once its area first shows something else than it
//                                          showed just before the release (its first frame on screen), and
//                                          "unmapped WxH T" for every top-level window unmapped meanwhile;
//                                          T in ms since the release. Exit 1 when no frame was drawn.
//
//   x11_screen release-watch X Y W H MS RRGGBB:TOL:MIN...
//                                          release pointer button 1 (a drop, through XTest), then grab that
//                                          part of the screen over and over for up to MS ms, until the
//                                          first colour has shown (MIN pixels within TOL of it); prints
//                                          one line per colour: "RRGGBB first F shown S" (F: ms after the
//                                          release it first showed, -1 for never; S: ms it showed until
//                                          the first colour did)
//   x11_screen frames W H RRGGBB:TOL...     read raw RGB frames of W x H from stdin (ffmpeg's rgb24) and
//                                          print one line per frame: the count of pixels within TOL of
//                                          each colour in every channel, in the order given
//
// X11_SCREEN_VERBOSE=1 makes probe print each grab's count of differing pixels on stderr.
//
// Reads the screen with XGetImage on the root window: without a compositor that is what the user sees,
// and a compositor that paints on the root (xcompmgr) shows its composited result there too.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Rgb {
  unsigned char r = 0, g = 0, b = 0;
};

struct Shot {
  int width = 0, height = 0;
  std::vector<Rgb> pixels;
};

// Off-screen parts come back black: XGetImage refuses areas outside the root, so clip first.
Shot grab(Display* d, int x, int y, int w, int h) {
  Shot s{w, h, std::vector<Rgb>(std::size_t(w) * std::size_t(h))};
  const int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
  const int x0 = std::max(x, 0), y0 = std::max(y, 0), x1 = std::min(x + w, sw), y1 = std::min(y + h, sh);
  if (x1 <= x0 || y1 <= y0) return s;
  XImage* img = XGetImage(d, DefaultRootWindow(d), x0, y0, unsigned(x1 - x0), unsigned(y1 - y0), AllPlanes, ZPixmap);
  if (!img) return s;
  for (int j = y0; j < y1; ++j)
    for (int i = x0; i < x1; ++i) {
      const unsigned long p = XGetPixel(img, i - x0, j - y0);
      s.pixels[std::size_t(j - y) * std::size_t(w) + std::size_t(i - x)] =
          Rgb{static_cast<unsigned char>((p >> 16) & 0xff), static_cast<unsigned char>((p >> 8) & 0xff),
              static_cast<unsigned char>(p & 0xff)};
    }
  XDestroyImage(img);
  return s;
}

bool close_to(const Rgb& p, unsigned long rgb, int tol) {
  return std::abs(p.r - int((rgb >> 16) & 0xff)) <= tol && std::abs(p.g - int((rgb >> 8) & 0xff)) <= tol &&
         std::abs(p.b - int(rgb & 0xff)) <= tol;
}

// The runs of rows of `s` (grabbed at x, y) holding the colour, with the columns it spans in each run.
void print_bands(const Shot& s, int x, int y, unsigned long rgb, int tol) {
  int top = -1, left = 0, right = 0;
  for (int j = 0; j <= s.height; ++j) {
    int first = -1, last = -1;
    for (int i = 0; j < s.height && i < s.width; ++i)
      if (close_to(s.pixels[std::size_t(j) * std::size_t(s.width) + std::size_t(i)], rgb, tol)) {
        if (first < 0) first = i;
        last = i;
      }
    if (first >= 0) {
      if (top < 0) top = j, left = first, right = last;
      left = std::min(left, first);
      right = std::max(right, last);
    } else if (top >= 0) {
      std::printf("%d %d %d %d\n", y + top, y + j - 1, x + left, x + right);
      top = -1;
    }
  }
}

bool save(const Shot& s, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << s.width << " " << s.height << "\n255\n";
  out.write(reinterpret_cast<const char*>(s.pixels.data()), std::streamsize(s.pixels.size() * 3));
  return bool(out);
}

bool load(const std::string& path, Shot& s) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  in >> magic >> s.width >> s.height >> maxval;
  in.get();
  if (magic != "P6" || maxval != 255 || s.width <= 0 || s.height <= 0) return false;
  s.pixels.resize(std::size_t(s.width) * std::size_t(s.height));
  in.read(reinterpret_cast<char*>(s.pixels.data()), std::streamsize(s.pixels.size() * 3));
  return bool(in);
}

// Pixels that differ by more than a little in any channel (antialiasing and dithering aside).
long differing(const Shot& a, const Shot& b) {
  if (a.pixels.size() != b.pixels.size()) return long(a.pixels.size());
  long n = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) {
    const Rgb &p = a.pixels[i], &q = b.pixels[i];
    if (std::abs(p.r - q.r) > 8 || std::abs(p.g - q.g) > 8 || std::abs(p.b - q.b) > 8) ++n;
  }
  return n;
}

using Clock = std::chrono::steady_clock;

struct Geometry {
  int x = 0, y = 0, w = 0, h = 0;
  bool override_redirect = false;
};

Geometry geometry_of(Display* d, Window w) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, w, &a)) return {};
  return {a.x, a.y, a.width, a.height, a.override_redirect != 0};
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }  // windows vanish while we look at them

int maps(Display* d, double seconds) {
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  XFlush(d);
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      const char* what = nullptr;
      Window w = 0;
      Geometry g;
      if (e.type == MapNotify) {
        what = "map";
        w = e.xmap.window;
        g = geometry_of(d, w);
      } else if (e.type == UnmapNotify) {
        what = "unmap";
        w = e.xunmap.window;
      } else if (e.type == ConfigureNotify) {
        what = "move";
        w = e.xconfigure.window;
        g = {e.xconfigure.x, e.xconfigure.y, e.xconfigure.width, e.xconfigure.height,
             e.xconfigure.override_redirect != 0};
      }
      if (what) {
        std::printf("%s 0x%lx %d %d %d %d or=%d\n", what, w, g.x, g.y, g.w, g.h, g.override_redirect ? 1 : 0);
        std::fflush(stdout);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return 0;
}

int probe(Display* d, int w, int h, const std::string& ref_path, int timeout_ms) {
  Shot ref;
  if (!load(ref_path, ref) || ref.width != w || ref.height != h) {
    std::fprintf(stderr, "x11_screen: %s is not a %dx%d grab\n", ref_path.c_str(), w, h);
    return 2;
  }
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  XFlush(d);
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  Window target = 0;
  Geometry at;
  while (!target && Clock::now() < end) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type != MapNotify) continue;
      Geometry g = geometry_of(d, e.xmap.window);
      if (g.w == w && g.h == h) {
        target = e.xmap.window;
        at = g;
        break;
      }
    }
    if (!target) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!target) {
    std::printf("no %dx%d window was mapped\n", w, h);
    return 1;
  }
  // Once the window is off the screen (unmapped, or shaped to nothing), what shows there is the
  // windows below it drawing the area it uncovered, not the window: grabs end there.
  int shape_event = 0, shape_error = 0;
  const bool shapes = XShapeQueryExtension(d, &shape_event, &shape_error);
  if (shapes) XShapeSelectInput(d, target, ShapeNotifyMask);
  auto left_screen = [&](const XEvent& e) {
    if (e.type == UnmapNotify) return e.xunmap.window == target;
    if (!shapes || e.type != shape_event + ShapeNotify) return false;
    const auto& shape = reinterpret_cast<const XShapeEvent&>(e);
    return shape.window == target && shape.kind == ShapeBounding && shape.shaped &&
           (shape.width == 0 || shape.height == 0);
  };
  int frames = 0;
  long worst = -1;
  Shot worst_shot;
  const auto stop = Clock::now() + std::chrono::seconds(2);
  for (bool on_screen = true; Clock::now() < stop;) {
    Shot s = grab(d, at.x, at.y, w, h);
    // Events reach a client before the replies the server sends after them: one that came with the
    // grab happened before it.
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (left_screen(e)) on_screen = false;
    }
    if (!on_screen) break;
    ++frames;
    const long n = differing(s, ref);
    if (std::getenv("X11_SCREEN_VERBOSE"))
      std::fprintf(
          stderr, "frame %d at %lld ms: %ld\n", frames,
          (long long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count() %
              100000000,
          n);
    if (n > worst) {
      worst = n;
      worst_shot = std::move(s);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
  if (frames == 0) {
    std::printf("the window left the screen before its area was grabbed\n");
    return 1;
  }
  save(worst_shot, ref_path + ".worst.ppm");
  std::printf("mapped at %d %d frames %d worst %ld\n", at.x, at.y, frames, worst);
  return 0;
}

// A frame counts as drawn once this many pixels of the window's area differ from the screen before it:
// the faintest first frame of a fading card, far above a stray cursor or dithering.
constexpr long kDrawnPixels = 200;

int release(Display* d, int w, int h, int timeout_ms) {
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  // Sizes of the windows now on the screen, to name the ones unmapped later.
  std::map<Window, Geometry> known;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) known[children[i]] = geometry_of(d, children[i]);
    if (children) XFree(children);
  }
  const int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
  const Shot before = grab(d, 0, 0, sw, sh);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XFlush(d);
  const auto start = Clock::now();
  auto since = [&] {
    return (long long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  };
  const auto end = start + std::chrono::milliseconds(timeout_ms);
  Window target = 0;
  Geometry at;
  bool drawn = false;
  while (Clock::now() < end) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == MapNotify) {
        const Geometry g = geometry_of(d, e.xmap.window);
        known[e.xmap.window] = g;
        if (!target && g.w == w && g.h == h) {
          target = e.xmap.window;
          at = g;
          std::printf("mapped %lld\n", since());
        }
      } else if (e.type == UnmapNotify) {
        const Geometry g = known[e.xunmap.window];
        std::printf("unmapped %dx%d %lld\n", g.w, g.h, since());
      } else if (e.type == ConfigureNotify) {
        known[e.xconfigure.window] = {e.xconfigure.x, e.xconfigure.y, e.xconfigure.width, e.xconfigure.height,
                                      e.xconfigure.override_redirect != 0};
      }
    }
    if (target && !drawn) {
      const Shot now = grab(d, at.x, at.y, w, h);
      Shot then{w, h, std::vector<Rgb>(now.pixels.size())};
      for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
          const int x = at.x + i, y = at.y + j;
          if (x >= 0 && y >= 0 && x < sw && y < sh)
            then.pixels[std::size_t(j) * std::size_t(w) + std::size_t(i)] =
                before.pixels[std::size_t(y) * std::size_t(sw) + std::size_t(x)];
        }
      if (differing(now, then) >= kDrawnPixels) {
        drawn = true;
        std::printf("drawn %lld\n", since());
      }
    }
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return drawn ? 0 : 1;
}

struct Wanted {
  Rgb colour;
  int tolerance = 0;
  long least = 1;  // pixels that must match for the colour to count as shown
};

Wanted wanted_of(const char* spec) {
  char* rest = nullptr;
  const unsigned long rgb = std::strtoul(spec, &rest, 16);
  Wanted c{
      Rgb{static_cast<unsigned char>(rgb >> 16), static_cast<unsigned char>(rgb >> 8), static_cast<unsigned char>(rgb)},
      0, 1};
  if (rest && *rest == ':') {
    c.tolerance = int(std::strtol(rest + 1, &rest, 10));
    if (rest && *rest == ':') c.least = std::max(1L, std::strtol(rest + 1, nullptr, 10));
  }
  return c;
}

long matching(const std::vector<Rgb>& pixels, const Wanted& c) {
  long count = 0;
  for (const Rgb& p : pixels)
    if (std::abs(p.r - c.colour.r) <= c.tolerance && std::abs(p.g - c.colour.g) <= c.tolerance &&
        std::abs(p.b - c.colour.b) <= c.tolerance)
      ++count;
  return count;
}

// Every second pixel of every second row of that part of the screen (a quarter: the watch below grabs
// as often as it can, and a whole screen through XGetPixel takes tens of milliseconds).
std::vector<Rgb> sparse_grab(Display* d, int x, int y, int w, int h) {
  std::vector<Rgb> out;
  XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
  if (!img) return out;
  out.reserve(std::size_t(w / 2 + 1) * std::size_t(h / 2 + 1));
  const bool direct = img->bits_per_pixel == 32 && img->byte_order == LSBFirst;
  for (int j = 0; j < h; j += 2)
    for (int i = 0; i < w; i += 2) {
      const unsigned long p =
          direct ? *reinterpret_cast<const std::uint32_t*>(img->data + std::ptrdiff_t(j) * img->bytes_per_line + i * 4)
                 : XGetPixel(img, i, j);
      out.push_back(Rgb{static_cast<unsigned char>((p >> 16) & 0xff), static_cast<unsigned char>((p >> 8) & 0xff),
                        static_cast<unsigned char>(p & 0xff)});
    }
  XDestroyImage(img);
  return out;
}

int release_watch(Display* d, int x, int y, int w, int h, int timeout_ms, char** specs, int n) {
  std::vector<Wanted> wanted;
  for (int i = 0; i < n; ++i) wanted.push_back(wanted_of(specs[i]));
  std::vector<double> first(wanted.size(), -1), shown(wanted.size(), 0);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XSync(d, False);
  const auto start = Clock::now();
  auto ms_since = [&](Clock::time_point t) { return std::chrono::duration<double, std::milli>(t - start).count(); };
  double last = 0;
  while (first[0] < 0 && ms_since(Clock::now()) < timeout_ms) {
    const std::vector<Rgb> pixels = sparse_grab(d, x, y, w, h);
    const double now = ms_since(Clock::now());
    for (std::size_t k = 0; k < wanted.size(); ++k) {
      if (matching(pixels, wanted[k]) * 4 < wanted[k].least) continue;
      if (first[k] < 0) first[k] = now;
      shown[k] += now - last;
    }
    last = now;
  }
  for (std::size_t k = 0; k < wanted.size(); ++k)
    std::printf("%02x%02x%02x first %.0f shown %.0f\n", wanted[k].colour.r, wanted[k].colour.g, wanted[k].colour.b,
                first[k], shown[k]);
  return 0;
}

int frames(int w, int h, char** specs, int n) {
  std::vector<Wanted> wanted;
  for (int i = 0; i < n; ++i) wanted.push_back(wanted_of(specs[i]));
  std::vector<Rgb> frame(std::size_t(w) * std::size_t(h));
  const auto bytes = std::streamsize(frame.size() * 3);
  while (std::cin.read(reinterpret_cast<char*>(frame.data()), bytes)) {
    for (std::size_t k = 0; k < wanted.size(); ++k) std::printf(k ? " %ld" : "%ld", matching(frame, wanted[k]));
    std::printf("\n");
  }
  return 0;
}

// Seconds the command may take in all: what it was asked to watch for, and time for the X requests
// themselves (20 s). A server that stops answering (or a connection to a wrong one) then ends the command
// (SIGALRM) instead of holding up the script's check, which waits on it, for ever.
unsigned time_limit(const std::string& cmd, int argc, char** argv) {
  constexpr unsigned kRequests = 20;
  if (cmd == "maps" && argc == 3) return kRequests + static_cast<unsigned>(std::max(0.0, std::atof(argv[2])));
  int watch_ms = 0;
  if (cmd == "release" && argc == 5) watch_ms = std::atoi(argv[4]);
  if (cmd == "release-watch" && argc >= 8) watch_ms = std::atoi(argv[6]);
  if (cmd == "probe" && argc == 6) watch_ms = std::atoi(argv[5]);
  return kRequests + static_cast<unsigned>(std::max(0, watch_ms) / 1000);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  // "frames" reads its frames from a pipe, which its writer bounds.
  if (cmd != "frames") ::alarm(time_limit(cmd, argc, argv));
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "x11_screen: no display\n");
    return 2;
  }
  XSetErrorHandler(ignore_errors);
  if (cmd == "root-colour" && argc == 3) {
    const unsigned long rgb = std::strtoul(argv[2], nullptr, 16);
    XSetWindowBackground(d, DefaultRootWindow(d), rgb);  // TrueColor 24-bit: the pixel is the colour
    XClearWindow(d, DefaultRootWindow(d));
    XCloseDisplay(d);
    return 0;
  }
  if (cmd == "resources" && argc == 3) {
    const std::string text = argv[2];
    if (text.empty())
      XDeleteProperty(d, DefaultRootWindow(d), XA_RESOURCE_MANAGER);
    else
      XChangeProperty(d, DefaultRootWindow(d), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    XCloseDisplay(d);
    return 0;
  }
  if (cmd == "pixel" && argc == 4) {
    const Shot s = grab(d, std::atoi(argv[2]), std::atoi(argv[3]), 1, 1);
    std::printf("%02x%02x%02x\n", s.pixels[0].r, s.pixels[0].g, s.pixels[0].b);
    return 0;
  }
  if (cmd == "grab" && argc == 7)
    return save(grab(d, std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5])), argv[6]) ? 0
                                                                                                                  : 2;
  if (cmd == "find" && argc == 7) {
    const unsigned long rgb = std::strtoul(argv[2], nullptr, 16);
    const Rgb want{static_cast<unsigned char>(rgb >> 16), static_cast<unsigned char>(rgb >> 8),
                   static_cast<unsigned char>(rgb)};
    const int x = std::atoi(argv[3]), y = std::atoi(argv[4]);
    const Shot s = grab(d, x, y, std::atoi(argv[5]), std::atoi(argv[6]));
    long n = 0, sx = 0, sy = 0;
    for (int j = 0; j < s.height; ++j)
      for (int i = 0; i < s.width; ++i) {
        const Rgb& p = s.pixels[std::size_t(j) * std::size_t(s.width) + std::size_t(i)];
        if (std::abs(p.r - want.r) <= 8 && std::abs(p.g - want.g) <= 8 && std::abs(p.b - want.b) <= 8) {
          ++n;
          sx += i;
          sy += j;
        }
      }
    if (n == 0) return 1;
    std::printf("%ld %ld\n", x + sx / n, y + sy / n);
    return 0;
  }
  if (cmd == "bands" && argc == 8) {
    const unsigned long rgb = std::strtoul(argv[2], nullptr, 16);
    const int tol = std::atoi(argv[3]), x = std::atoi(argv[4]), y = std::atoi(argv[5]);
    print_bands(grab(d, x, y, std::atoi(argv[6]), std::atoi(argv[7])), x, y, rgb, tol);
    return 0;
  }
  if (cmd == "maps" && argc == 3) return maps(d, std::atof(argv[2]));
  if (cmd == "release" && argc == 5) return release(d, std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
  if (cmd == "frames" && argc >= 5) return frames(std::atoi(argv[2]), std::atoi(argv[3]), argv + 4, argc - 4);
  if (cmd == "release-watch" && argc >= 8)
    return release_watch(d, std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                         std::atoi(argv[6]), argv + 7, argc - 7);
  if (cmd == "probe" && argc == 6) return probe(d, std::atoi(argv[2]), std::atoi(argv[3]), argv[4], std::atoi(argv[5]));
  std::fprintf(stderr, "usage: see the head of x11_screen.cpp\n");
  return 2;
}
