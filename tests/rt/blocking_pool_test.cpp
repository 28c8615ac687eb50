#include "core/rt/blocking_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"

namespace vyn::rt {
namespace {

using namespace std::chrono_literals;

TEST(BlockingPool, ReturnsResultsOfAnyType) {
  BlockingPool pool(2);
  auto number = pool.submit([] { return 42; });
  auto text = pool.submit([p = std::make_unique<std::string>("moved in")] { return *p; });
  std::atomic<bool> ran{false};
  auto nothing = pool.submit([&] { ran = true; });
  EXPECT_EQ(number.get(), 42);
  EXPECT_EQ(text.get(), "moved in");
  nothing.get();
  EXPECT_TRUE(ran);
}

TEST(BlockingPool, ExceptionReachesTheFutureAndTheWorkerLivesOn) {
  BlockingPool pool(1);
  auto bad = pool.submit([]() -> int { throw std::runtime_error("disk full"); });
  auto odd = pool.submit([]() -> int { throw 7; });
  auto good = pool.submit([] { return 1; });
  // The single worker gets to `good` only after it has dropped the failed jobs. Taken first, it
  // also keeps ThreadSanitizer quiet: libstdc++ counts an exception's owners with atomics it does
  // not see, so a worker dropping the last owner after this thread has read the exception looks
  // like a race to it.
  EXPECT_EQ(good.get(), 1);
  try {
    bad.get();
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "disk full");
  }
  EXPECT_THROW(odd.get(), int);
  EXPECT_EQ(pool.submit([] { return 2; }).get(), 2);
}

TEST(BlockingPool, WorkersRunJobsSideBySide) {
  constexpr int kThreads = 4;
  BlockingPool pool(kThreads);
  // Each job waits (boundedly) until all kThreads jobs have started: they all see the full count
  // only if they run at once. A pool that runs them one by one fails instead of hanging.
  struct Meeting {
    std::mutex mutex;
    std::condition_variable cv;
    int arrived = 0;
  };
  auto meeting = std::make_shared<Meeting>();
  std::vector<std::future<bool>> jobs;
  for (int i = 0; i < kThreads; ++i) {
    jobs.push_back(pool.submit([meeting] {
      std::unique_lock lock(meeting->mutex);
      ++meeting->arrived;
      meeting->cv.notify_all();
      return meeting->cv.wait_for(lock, 10s, [&] { return meeting->arrived == kThreads; });
    }));
  }
  for (auto& job : jobs) EXPECT_TRUE(job.get()) << "a job waited alone";
}

TEST(BlockingPool, DestructorRunsEveryQueuedJob) {
  std::atomic<int> done{0};
  {
    BlockingPool pool(1);
    for (int i = 0; i < 200; ++i) {
      // Discarded futures: the jobs must run anyway.
      (void)pool.submit([&] { done.fetch_add(1); });
    }
  }
  EXPECT_EQ(done.load(), 200);
}

TEST(BlockingPool, ManySubmittersUnderLoad) {
  BlockingPool pool(4);
  std::vector<std::jthread> submitters;
  std::atomic<long> sum{0};
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    submitters.emplace_back([&, t] {
      std::vector<std::future<Result<int>>> mine;
      for (int i = 0; i < 500; ++i) {
        mine.push_back(pool.submit([i, t]() -> Result<int> {
          if (i % 50 == 0) return fail(ErrorCode::io, "Could not save");
          return i + t;
        }));
      }
      for (auto& job : mine) {
        const auto result = job.get();
        if (result) {
          sum.fetch_add(*result);
        } else {
          failures.fetch_add(1);
        }
      }
    });
  }
  submitters.clear();
  long expected = 0;
  for (int t = 0; t < 8; ++t) {
    for (int i = 0; i < 500; ++i) {
      if (i % 50 != 0) expected += i + t;
    }
  }
  EXPECT_EQ(sum.load(), expected);
  EXPECT_EQ(failures.load(), 8 * 10);
}

TEST(BlockingPool, SharedPoolIsOneWorkingInstance) {
  BlockingPool& pool = BlockingPool::shared();
  EXPECT_EQ(&pool, &BlockingPool::shared());
  EXPECT_EQ(pool.submit([] { return 5; }).get(), 5);
}

}  // namespace
}  // namespace vyn::rt
