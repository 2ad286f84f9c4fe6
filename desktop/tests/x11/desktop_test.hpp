// What the tests of the real desktop layer share: the X server check, turning the main loop until
// something holds, the web processes this process runs, and the fixture that keeps the tests of one
// binary apart.
#pragma once

#include <glib.h>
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
