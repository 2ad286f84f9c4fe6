#pragma once
// Plain records shared by the desktop layer's interface, its implementations and its callers.
// Positions are physical pixels unless a field says otherwise; window sizes are logical pixels.
// A logical pixel is a pixel of the window's page (a CSS pixel): the desktop draws pages larger by its
// window scale and its text scale, and a window's scale factor (and a monitor's scale) is how many
// physical pixels one logical pixel takes.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kov::desktop {

struct PointF {
  double x = 0;
  double y = 0;
  friend bool operator==(const PointF&, const PointF&) = default;
};

struct PointI {
  int x = 0;
  int y = 0;
  friend bool operator==(const PointI&, const PointI&) = default;
};

struct RectI {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const RectI&, const RectI&) = default;
};

// Whether the point lies inside the rectangle (left and top edges inside, right and bottom outside).
inline bool contains(const RectI& r, PointF p) {
  return p.x >= r.x && p.y >= r.y && p.x < double(r.x) + r.width && p.y < double(r.y) + r.height;
}

// A rectangle with rounded corners in a window's client area, logical pixels. A square whose radius is
// half its side is a disc.
struct RoundedRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double radius = 0;
  friend bool operator==(const RoundedRect&, const RoundedRect&) = default;
};

// One monitor, in physical pixels; `scale` is how many of them a logical pixel of a page takes there.
struct Monitor {
  RectI geometry;
  RectI workarea;
  double scale = 1.0;
  friend bool operator==(const Monitor&, const Monitor&) = default;
};

// How a window is built. Defaults are those of an ordinary application window.
struct WindowSpec {
  std::string label;  // unique name the window is known by ("wheel", "toast", "editor")
  std::string page;   // asset path of its page, e.g. "index.html"
  std::string title;
  double width = 800;  // inner size, logical pixels
  double height = 600;
  std::optional<PointF> position;  // top-left corner, logical pixels; unset: the window manager places it
  bool visible = true;             // shown when created
  bool focus = true;               // takes the focus when shown
  bool transparent = false;        // see-through background (needs a compositor to look transparent)
  bool decorations = true;         // frame and title bar
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool resizable = true;
  bool file_drops = false;  // file drags over the window reach the drag handler (never the page)
  // The page runs in a web process of its own, which ends with the window; the other pages share one.
  // A page that works for seconds (composing and encoding large pictures) then cannot hold up the
  // others: each process runs its pages' scripts and rendering on one thread.
  bool own_web_process = false;
  // The title bar's close button hides the window at once and tells on_window_closing; the window
  // itself goes (and on_window_closed is told) only once its page has finished the work it has under
  // way (see busyWith in the pages' bridge), so that work is never cut short by a close. A show before
  // then keeps the window, its page and that work.
  bool close_waits_for_page = false;
};

enum class DragKind { Enter, Over, Drop, Leave };

// A file drag over a window that accepts drops. `paths` are set for Enter and Drop;
// `position` is relative to the window's client area, physical pixels (unset for Leave).
struct FileDragEvent {
  DragKind kind = DragKind::Leave;
  std::vector<std::string> paths;
  PointF position;
};

// One page command call, as the page made it.
struct CommandCall {
  std::string window;                          // label of the calling window
  std::string name;                            // command name, exact
  bool raw = false;                            // true: `body` holds raw bytes; false: `json` holds the arguments
  std::string json = "{}";                     // the JSON arguments text (an object) when !raw
  std::vector<std::uint8_t> body;              // the raw body when raw
  std::map<std::string, std::string> headers;  // request headers, names in lower case
};

// The answering channel of one command call. Callable from any thread, later than the
// command handler returned. Only the first answer counts; a reply dropped without an answer
// reaches the page as an error.
class Reply {
 public:
  virtual ~Reply() = default;
  virtual void json(std::string json_text) = 0;  // a JSON value ("null" when there is nothing to return)
  virtual void bytes(std::vector<std::uint8_t> data, std::string mime = "application/octet-stream") = 0;
  virtual void error(std::string text) = 0;  // the page's promise rejects with exactly this string
};
using ReplyPtr = std::shared_ptr<Reply>;

// What the page gets when a reply is dropped without an answer.
inline constexpr std::string_view kUnansweredReplyError = "command gave no answer";

// Whether a tray menu entry can be clicked, and whether a check entry carries its mark.
enum class ItemState { Enabled, Disabled };
enum class CheckState { Unchecked, Checked };

// One tray menu entry. Ids are what the menu handler receives; separators need none.
struct MenuEntry {
  enum class Kind { Item, Check, Separator, Submenu };
  Kind kind = Kind::Item;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;             // Check only
  std::vector<MenuEntry> children;  // Submenu only

  static MenuEntry item(std::string id, std::string text, ItemState state = ItemState::Enabled) {
    MenuEntry e;
    e.id = std::move(id);
    e.text = std::move(text);
    e.enabled = state == ItemState::Enabled;
    return e;
  }
  static MenuEntry check(std::string id, std::string text, CheckState mark, ItemState state = ItemState::Enabled) {
    MenuEntry e = item(std::move(id), std::move(text), state);
    e.kind = Kind::Check;
    e.checked = mark == CheckState::Checked;
    return e;
  }
  static MenuEntry separator() {
    MenuEntry e;
    e.kind = Kind::Separator;
    return e;
  }
  static MenuEntry submenu(std::string id, std::string text, std::vector<MenuEntry> children) {
    MenuEntry e = item(std::move(id), std::move(text));
    e.kind = Kind::Submenu;
    e.children = std::move(children);
    return e;
  }
};

struct TraySpec {
  std::string tooltip;
  std::string icon_path;  // absolute path of the image; empty: no image
  std::vector<MenuEntry> menu;
};

// A second start of the program, handed over to the running one.
struct Handover {
  std::vector<std::string> argv;  // program path first
  std::string cwd;
};

// A press or release of the primary mouse button anywhere on the desktop.
struct PrimaryButtonEvent {
  bool down = false;
  PointI position;  // cursor position when the event was read, physical screen pixels
};

// Physical key state at the moment of asking.
struct KeyState {
  bool shift = false;
  bool ctrl = false;
  bool alt_or_super = false;  // Alt or either Windows/Super key
  bool escape = false;
  friend bool operator==(const KeyState&, const KeyState&) = default;
};

}  // namespace kov::desktop
