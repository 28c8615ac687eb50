#include "core/rt/thread_pool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>

#include "core/rt/notify.h"
#include "tests/support/waiting.h"

namespace vyn::rt {
namespace {

using namespace std::chrono_literals;

// Long enough never to pass in a healthy run; only turns a lost wake-up into a failure.
constexpr auto kHangGuard = 20s;

// A job that waits for others never holds them up: each starts at once, on a new thread when no
// thread is idle.
TEST(ThreadPool, JobsThatWaitForEachOtherAllRun) {
  ThreadPool pool(1);
  constexpr int kJobs = 4;
  std::atomic<int> started{0};
  Notify all_started;
  std::atomic<int> ended{0};
  for (int i = 0; i < kJobs; ++i) {
    pool.run([&] {
      if (++started == kJobs) all_started.notify();
      // Every job waits until all have started: with jobs queued behind busy threads this
      // would never end.
      if (testing::poll_until([&] { return started.load() == kJobs; }, kHangGuard)) ++ended;
    });
  }
  ASSERT_TRUE(all_started.wait_for(kHangGuard, {}));
  ASSERT_TRUE(testing::poll_until([&] { return ended.load() == kJobs; }, kHangGuard));
  EXPECT_EQ(pool.threads_started(), static_cast<std::size_t>(kJobs));
}

// Threads are kept for later jobs, up to the idle limit; the others go. Jobs one after another
// keep to the thread idle last, so that one thread's arena serves them all.
TEST(ThreadPool, KeepsIdleThreadsForLaterJobs) {
  ThreadPool pool(2);
  std::atomic<bool> release{false};
  std::atomic<int> ended{0};
  for (int i = 0; i < 3; ++i) {
    pool.run([&] {
      (void)testing::poll_until([&] { return release.load(); }, kHangGuard);
      ++ended;
    });
  }
  release = true;
  ASSERT_TRUE(testing::poll_until([&] { return ended.load() == 3; }, kHangGuard));
  ASSERT_TRUE(testing::poll_until([&] { return pool.idle_threads() == 2; }, kHangGuard));

  std::set<pid_t> threads;
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(testing::poll_until([&] { return pool.idle_threads() == 2; }, kHangGuard));
    threads.insert(pool.submit([] { return ::gettid(); }).get());
  }
  EXPECT_EQ(pool.threads_started(), 3u) << "every later job ran on a kept thread";
  EXPECT_EQ(threads.size(), 1u) << "jobs one after another went round the idle threads";
  EXPECT_TRUE(testing::poll_until([&] { return pool.idle_threads() == 2; }, kHangGuard));
}

TEST(ThreadPool, AJobsExceptionReachesItsFutureOnly) {
  ThreadPool pool(1);
  auto thrown = pool.submit([]() -> int { throw std::runtime_error("boom"); });
  EXPECT_THROW(thrown.get(), std::runtime_error);
  pool.run([] { throw 3; });
  EXPECT_EQ(pool.submit([] { return 7; }).get(), 7);
}

TEST(ThreadPool, DestructionWaitsForRunningJobs) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  {
    Notify started;  // outlives the pool, whose job may still be inside notify()
    ThreadPool pool(1);
    pool.run([&started, ended] {
      started.notify();
      std::this_thread::sleep_for(20ms);
      *ended = true;
    });
    ASSERT_TRUE(started.wait_for(kHangGuard, {}));
  }
  EXPECT_TRUE(ended->load());
}

}  // namespace
}  // namespace vyn::rt
