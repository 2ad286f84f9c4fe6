// What the tests of the real desktop layer share: the X server check, turning the main loop until
// something holds, finding the layer's windows, the web processes this process runs, and the fixture
// that keeps the tests of one binary apart.
#pragma once

#include <gtk/gtk.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#define REQUIRE_DISPLAY() \
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (scripts/test starts one)"

// Turns the main loop until `done` holds; false when it did not within `limit`.
inline bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Turns the main loop for `time`: what is under way goes on, settles or times out.
inline void turn_loop_for(std::chrono::milliseconds time) {
  spin_until([] { return false; }, time);
}

// The last toplevel window with that title; nullptr when there is none.
inline GtkWindow* toplevel_titled(const char* title) {
  GtkWindow* found = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l; l = l->next)
    if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), title) == 0) found = GTK_WINDOW(l->data);
  g_list_free(tops);
  return found;
}

// Whether the window with that title exists and is mapped.
inline bool mapped_titled(const char* title) {
  GtkWindow* w = toplevel_titled(title);
  return w && gtk_widget_get_mapped(GTK_WIDGET(w));
}

// The web processes this test process started (WebKit's network process aside).
inline std::vector<pid_t> web_processes() {
  std::vector<pid_t> out;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream children(task.path() / "children");
    for (pid_t pid = 0; children >> pid;) {
      std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
      std::string exe;
      std::getline(cmdline, exe, '\0');
      if (exe.ends_with("WebKitWebProcess")) out.push_back(pid);
    }
  }
  return out;
}

// A test that makes a desktop. The tests of a binary share one process, and with it GTK, the main
// context and WebKit's web context; a desktop's web processes end a moment after it, once WebKit has
// heard on the main loop that their pages are gone. So each test ends only once they have ended (a
// later test counts and kills the processes it sees), and fails if they do not.
class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_DISPLAY(); }
  void TearDown() override {
    if (!std::getenv("DISPLAY")) return;
    EXPECT_TRUE(spin_until([] { return web_processes().empty(); }, std::chrono::seconds(10)))
        << web_processes().size() << " web processes outlived the desktop";
  }
};
