/*
 * Tests run_on_thread_with_stack, which runs a callable on a new thread with the requested stack
 * size and waits for it. It also tests build_app_context_on_thread, which builds the app context
 * that way. A size the thread cannot have is reported and the callable never runs.
 */
#include "start/app_context_thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

namespace {

TEST(AppContextThread, RunsOnAThreadWithAnEightMebibyteStackAndWaitsForIt) {
  std::size_t stack = 0;
  bool other_thread = false;
  const pthread_t caller = pthread_self();
  ASSERT_TRUE(kov::app::run_on_thread_with_stack(kov::app::kContextStackSize, [&] {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    // The stack size the thread reports may be larger than the one asked for, so the check below
    // is at least, not equal.
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    other_thread = !pthread_equal(pthread_self(), caller);
  }));
  EXPECT_TRUE(other_thread);
  EXPECT_EQ(kov::app::kContextStackSize, 8388608u);
  EXPECT_GE(stack, kov::app::kContextStackSize);
}

TEST(AppContextThread, ImpossibleStackSizeIsReportedNotRun) {
  bool ran = false;
  // The false result comes before any thread exists, so the flag stays unset.
  EXPECT_FALSE(kov::app::run_on_thread_with_stack(1, [&] { ran = true; }));  // below PTHREAD_STACK_MIN
  EXPECT_FALSE(ran);
}

TEST(AppContextThread, MaterialisesTheConfiguration) {
  // The outer result says whether the thread ran at all, and the inner one carries the build's
  // error text.
  auto r = kov::app::build_app_context_on_thread();
  ASSERT_TRUE(r.has_value());
  ASSERT_TRUE(r->has_value()) << r->error();
  EXPECT_EQ((*r)->config.product_name, "Kov Convert");
  EXPECT_EQ((*r)->assets.size(), 9u);
}

}  // namespace
