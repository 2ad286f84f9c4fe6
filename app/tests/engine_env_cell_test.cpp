/*
 * Checks that EngineEnvCell runs its build at most once when many threads ask for it at the same
 * moment, and that every caller gets the same object. It also checks that the application's engine
 * environment is taken from the variables only at its first use.
 */
#include "jobs/engine_env_cell.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <set>
#include <thread>
#include <vector>

#include "shell_fixture.hpp"

namespace {

TEST(EngineEnvCell, ConcurrentFirstCallersShareOneBuild) {
  kov::app::EngineEnvCell cell;
  std::atomic<int> builds{0};
  auto build = [&] {
    ++builds;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // keep the others waiting on the build
    kov::engines::EngineEnv env;
    env.downloads_dir = "/built/" + std::to_string(builds.load());
    return env;
  };
  constexpr int kThreads = 16;
  // The latch lets all sixteen threads go together, so their get calls overlap the 50 ms build;
  // without it, early threads could finish before later ones start.
  std::latch start(kThreads);
  std::vector<const kov::engines::EngineEnv*> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      seen[static_cast<std::size_t>(i)] = &cell.get(build);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(builds.load(), 1);
  // A set of the pointers has one entry only if every thread got the very same object.
  EXPECT_EQ(std::set<const kov::engines::EngineEnv*>(seen.begin(), seen.end()).size(), 1u);
  EXPECT_EQ(seen[0]->downloads_dir, "/built/1");
  // A call after the build returns the stored object and does not run build again.
  EXPECT_EQ(&cell.get(build), seen[0]);
  EXPECT_EQ(builds.load(), 1);
}

// The application's environment is read once, at its first use; later changes do not move it.
TEST(EngineEnv, BuiltFromTheEnvironmentAtFirstUseOnly) {
  kov::test::ShellFixture f;
  f.env.set("KOV_TOOLS_DIR", "/first/tools");
  const kov::engines::EngineEnv& env = f.app().engine_env();
  ASSERT_FALSE(env.tools.dirs.empty());
  EXPECT_EQ(env.tools.dirs.front(), "/first/tools");
  f.env.set("KOV_TOOLS_DIR", "/second/tools");
  EXPECT_EQ(&f.app().engine_env(), &env);
  EXPECT_EQ(f.app().engine_env().tools.dirs.front(), "/first/tools");
}

}  // namespace
