#pragma once
// The shell on the in-memory desktop and virtual clock, with the declared windows, a fresh wheel
// state, fake desktop input, recorders where drops go, and tool folders the test controls.
//
// Every wheel application builds its EngineEnv with the same tool folders: its environment's
// KOV_TOOLS_DIR is a scratch folder whose content each test chooses, and its PATH names nothing, so
// the machine's own tools never count.

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "../shell_fixture.hpp"
#include "kov/core/actions.hpp"
#include "kov/core/lossy_text.hpp"
#include "kov/desktop/fake_input.hpp"
#include "start/declared_windows.hpp"
#include "wheel/wheel_drag_events.hpp"
#include "wheel/wheel_state.hpp"

namespace kov::test {

class ScratchToolDir {
 public:
  ScratchToolDir() {
    char tmpl[] = "/tmp/kov-wheel-tools-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  ~ScratchToolDir() { std::filesystem::remove_all(dir_); }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

inline const std::filesystem::path& scratch_tool_dir() {
  static ScratchToolDir dir;
  return dir.dir();
}

enum class Tools { All, NoFfmpeg, NoVips, NoPdfium, None };

// Places executable stand-ins for ffmpeg, vips and the PDFium library (pandoc counts as present:
// it can be installed on demand).
inline void set_tools(Tools which) {
  const auto& dir = scratch_tool_dir();
  for (const char* name : {"ffmpeg", "vips", "libpdfium.so"}) std::filesystem::remove(dir / name);
  auto place = [&](const char* name) {
    std::ofstream(dir / name) << "#!/bin/sh\n";
    ::chmod((dir / name).c_str(), 0755);
  };
  if (which == Tools::None) return;
  if (which != Tools::NoFfmpeg) place("ffmpeg");
  if (which != Tools::NoVips) place("vips");
  if (which != Tools::NoPdfium) place("libpdfium.so");
}

// The physical position, relative to the wheel window, at the middle of segment i of n.
inline desktop::PointF segment_point(std::size_t i, std::size_t n, double scale = 1.0, double radius = 104.0) {
  const double angle = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
  return {(160.0 + radius * std::sin(angle)) * scale, (160.0 - radius * std::cos(angle)) * scale};
}

class WheelFixture : public ShellFixture {
 public:
  WheelFixture() {
    env.set("KOV_TOOLS_DIR", scratch_tool_dir().string()).set("PATH", (scratch_tool_dir() / "nothing-here").string());
    set_tools(Tools::All);
    (void)app::create_declared_windows(desk, config);
    desk.clear_calls();
    desk.set_monitors({desktop::Monitor{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}});
    app().input = &input;
    desktop::Handlers h;
    h.on_file_drag = [this](const std::string& label, const desktop::FileDragEvent& e) {
      app::on_wheel_drag_event(app(), label, e);
    };
    desk.set_handlers(std::move(h));
  }

  app::WheelState state() {
    app::WheelLock w(app().wheel_slot());
    return w ? *w.state() : app::WheelState{};
  }

  void enter(std::vector<std::string> paths, desktop::PointF at = {160, 60}) {
    desk.drag("wheel", desktop::FileDragEvent{desktop::DragKind::Enter, std::move(paths), at});
  }
  void over(desktop::PointF at) { desk.drag("wheel", desktop::FileDragEvent{desktop::DragKind::Over, {}, at}); }
  void drop(std::vector<std::string> paths, desktop::PointF at) {
    desk.drag("wheel", desktop::FileDragEvent{desktop::DragKind::Drop, std::move(paths), at});
  }
  void leave() { desk.drag("wheel", desktop::FileDragEvent{desktop::DragKind::Leave, {}, {}}); }

  // Events sent to the wheel page, as "name payload".
  std::vector<std::string> wheel_events() {
    std::vector<std::string> out;
    for (const auto& e : desk.events())
      if (e.target == "wheel") out.push_back(e.event + " " + e.payload);
    return out;
  }

  // Window work done on the main thread so far (posted closures run first).
  std::vector<std::string> window_calls() {
    desk.run_posted();
    return desk.calls();
  }

  void advance(std::chrono::milliseconds by) {
    clock.advance(by);
    desk.run_posted();
  }

  desktop::FakeInput input;
};

}  // namespace kov::test
