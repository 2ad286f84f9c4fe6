#include "reload_backoff.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kov::desktop {
namespace {

using std::chrono::seconds;

// Deaths at the given offsets (seconds after the program started, each at least as late as the
// reload before it); the waits they get.
std::vector<long> waits_for(const std::vector<long>& deaths) {
  ReloadBackoff backoff;
  const ReloadBackoff::time_point start{};
  std::vector<long> waits;
  for (long at : deaths) waits.push_back(backoff.next_wait(start + seconds{at}).count());
  return waits;
}

TEST(ReloadBackoff, WaitsLongerOnlyWhileTheProcessKeepsDying) {
  struct Case {
    const char* what;
    std::vector<long> deaths;
    std::vector<long> waits;
  };
  const Case cases[] = {
      {"one death: at once", {100}, {0}},
      {"deaths far apart: always at once", {100, 200, 300}, {0, 0, 0}},
      {"dying as soon as it is back: doubling, at most a minute",
       {0, 0, 1, 3, 7, 15, 31, 63, 123, 183},
       {0, 1, 2, 4, 8, 16, 32, 60, 60, 60}},
      {"a calm half-minute after the last reload starts afresh", {0, 0, 1, 33, 33}, {0, 1, 2, 0, 1}},
      {"not yet calm: still waiting longer", {0, 0, 1, 32}, {0, 1, 2, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(waits_for(c.deaths), c.waits);
  }
}

}  // namespace
}  // namespace kov::desktop
