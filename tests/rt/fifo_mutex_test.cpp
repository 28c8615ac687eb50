#include "core/rt/fifo_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

namespace vyn::rt {
namespace {

using namespace std::chrono_literals;

// Queue positions are observed through waiting(); this polls for them without a fixed sleep.
void wait_for_waiting(const FifoMutex& m, std::size_t n) {
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (m.waiting() != n) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "waiting() never reached " << n;
    std::this_thread::yield();
  }
}

TEST(FifoMutex, TryLockOnlyWhenFree) {
  FifoMutex m;
  EXPECT_FALSE(m.is_locked());
  EXPECT_TRUE(m.try_lock());
  EXPECT_TRUE(m.is_locked());
  EXPECT_FALSE(m.try_lock());
  m.unlock();
  EXPECT_FALSE(m.is_locked());
  EXPECT_TRUE(m.lock({}));
  m.unlock();
}

TEST(FifoMutex, GrantsInOrderOfRequest) {
  FifoMutex m;
  ASSERT_TRUE(m.lock({}));
  constexpr int kWaiters = 8;
  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<std::jthread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&, i] {
      ASSERT_TRUE(m.lock({}));
      {
        std::lock_guard g(order_mutex);
        order.push_back(i);
      }
      m.unlock();
    });
    wait_for_waiting(m, i + 1);
  }
  m.unlock();
  waiters.clear();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_FALSE(m.is_locked());
}

TEST(FifoMutex, UnlockHandsOverSoTryLockCannotJumpTheQueue) {
  FifoMutex m;
  ASSERT_TRUE(m.lock({}));
  std::atomic<bool> got{false};
  std::jthread waiter([&] {
    auto g = m.lock_guard({});
    got = g.has_value();
    std::this_thread::sleep_for(5ms);
  });
  wait_for_waiting(m, 1);
  m.unlock();
  // The waiter holds it now, whether or not it has woken yet.
  EXPECT_TRUE(m.is_locked());
  EXPECT_FALSE(m.try_lock());
  EXPECT_FALSE(m.try_lock_guard().has_value());
  waiter.join();
  EXPECT_TRUE(got);
  EXPECT_FALSE(m.is_locked());
}

TEST(FifoMutex, WaiterThatGivesUpLeavesTheQueue) {
  // Table: which of three queued waiters stops (front, middle, back); the others must get the
  // lock in their order.
  for (int quitter = 0; quitter < 3; ++quitter) {
    SCOPED_TRACE(quitter);
    FifoMutex m;
    ASSERT_TRUE(m.lock({}));
    std::stop_source stops[3];
    std::mutex order_mutex;
    std::vector<int> order;
    std::vector<std::jthread> waiters;
    for (int i = 0; i < 3; ++i) {
      waiters.emplace_back([&, i] {
        const bool locked = m.lock(stops[i].get_token());
        EXPECT_EQ(locked, i != quitter);
        if (!locked) return;
        {
          std::lock_guard g(order_mutex);
          order.push_back(i);
        }
        m.unlock();
      });
      wait_for_waiting(m, i + 1);
    }
    stops[quitter].request_stop();
    wait_for_waiting(m, 2);
    EXPECT_TRUE(m.is_locked());
    m.unlock();
    waiters.clear();
    std::vector<int> expected;
    for (int i = 0; i < 3; ++i) {
      if (i != quitter) expected.push_back(i);
    }
    EXPECT_EQ(order, expected);
    EXPECT_FALSE(m.is_locked());
    EXPECT_EQ(m.waiting(), 0u);
  }
}

TEST(FifoMutex, StoppedTokenNeverWaits) {
  FifoMutex m;
  std::stop_source stop;
  stop.request_stop();
  ASSERT_TRUE(m.try_lock());
  EXPECT_FALSE(m.lock(stop.get_token()));
  EXPECT_EQ(m.lock_guard(stop.get_token()), std::nullopt);
  EXPECT_EQ(m.waiting(), 0u);
  m.unlock();
}

TEST(FifoMutex, AnotherThreadMayUnlock) {
  FifoMutex m;
  std::jthread([&] { ASSERT_TRUE(m.lock({})); }).join();
  EXPECT_TRUE(m.is_locked());
  std::jthread([&] { m.unlock(); }).join();
  EXPECT_FALSE(m.is_locked());

  // A guard taken on one thread and released on another.
  auto guard = m.lock_guard({});
  ASSERT_TRUE(guard.has_value());
  std::jthread waiter([&] { EXPECT_TRUE(m.lock({})); m.unlock(); });
  wait_for_waiting(m, 1);
  std::jthread([g = std::move(*guard)]() mutable { g.release(); }).join();
  waiter.join();
  EXPECT_FALSE(m.is_locked());
}

TEST(FifoMutex, GuardMovesAndReleasesOnce) {
  FifoMutex m;
  auto first = m.try_lock_guard();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(first->owns());
  FifoMutex::Guard moved = std::move(*first);
  EXPECT_FALSE(first->owns());
  EXPECT_TRUE(moved.owns());
  first.reset();
  EXPECT_TRUE(m.is_locked());
  moved.release();
  EXPECT_FALSE(moved.owns());
  EXPECT_FALSE(m.is_locked());
  moved.release();

  // Move-assigning over a held guard releases that hold.
  FifoMutex other;
  FifoMutex::Guard a = *m.try_lock_guard();
  a = *other.try_lock_guard();
  EXPECT_FALSE(m.is_locked());
  EXPECT_TRUE(other.is_locked());
}

TEST(FifoMutex, StressExclusionWithWaitersGivingUp) {
  FifoMutex m;
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  long counter = 0;  // plain on purpose: the lock is its only guard
  std::atomic<long> taken{0};
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        // Every third round the waiter gives up after a short while, from a second thread.
        if ((r + t) % 3 == 0) {
          std::stop_source stop;
          std::jthread quitter([&] {
            std::this_thread::yield();
            stop.request_stop();
          });
          if (auto g = m.lock_guard(stop.get_token())) {
            ++counter;
            taken.fetch_add(1);
          }
        } else if (r % 5 == 0) {
          if (auto g = m.try_lock_guard()) {
            ++counter;
            taken.fetch_add(1);
          }
        } else {
          auto g = m.lock_guard({});
          ASSERT_TRUE(g.has_value());
          ++counter;
          taken.fetch_add(1);
          // Release from another thread now and then.
          if (r % 7 == 0) std::jthread([h = std::move(*g)]() mutable { h.release(); }).join();
        }
      }
    });
  }
  threads.clear();
  EXPECT_EQ(counter, taken.load());
  EXPECT_FALSE(m.is_locked());
  EXPECT_EQ(m.waiting(), 0u);
}

// The hook of a two-step lock runs once the caller has its place, before it waits: a waiter that
// asks after the hook is served after it, even though the first one has not started waiting.
TEST(FifoMutex, QueuedHookRunsWithThePlaceTakenAndBeforeTheWait) {
  FifoMutex m;
  ASSERT_TRUE(m.lock({}));
  std::mutex order_mutex;
  std::vector<int> order;
  std::atomic<bool> second_asked{false};
  std::jthread second;
  std::jthread first([&] {
    ASSERT_TRUE(m.lock({}, [&] {
      EXPECT_EQ(m.waiting(), 1u);
      // The next one asks from inside the hook and is queued behind the first.
      second = std::jthread([&] {
        ASSERT_TRUE(m.lock({}));
        {
          std::lock_guard g(order_mutex);
          order.push_back(2);
        }
        m.unlock();
      });
      wait_for_waiting(m, 2);
      second_asked = true;
    }));
    {
      std::lock_guard g(order_mutex);
      order.push_back(1);
    }
    m.unlock();
  });
  while (!second_asked) std::this_thread::yield();
  m.unlock();
  first.join();
  second.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_FALSE(m.is_locked());
}

TEST(FifoMutex, QueuedHookRunsOnceOnEveryWayOut) {
  FifoMutex m;
  int calls = 0;
  // Free: taken at once, the hook still runs.
  ASSERT_TRUE(m.lock({}, [&] { ++calls; }));
  EXPECT_EQ(calls, 1);
  // Already stopped: no place, the hook still runs.
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_FALSE(m.lock(stopped.get_token(), [&] { ++calls; }));
  EXPECT_EQ(calls, 2);
  // Stopped while waiting: the place is given up.
  std::stop_source later;
  std::atomic<bool> gave_up{false};
  std::jthread waiter([&] {
    gave_up = !m.lock(later.get_token(), [&] { ++calls; });
  });
  wait_for_waiting(m, 1);
  later.request_stop();
  waiter.join();
  EXPECT_TRUE(gave_up);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(m.waiting(), 0u);
  m.unlock();
  EXPECT_FALSE(m.is_locked());
}

// A grant that lands while the hook runs is not lost.
TEST(FifoMutex, AGrantDuringTheHookIsKept) {
  FifoMutex m;
  ASSERT_TRUE(m.lock({}));
  auto guard = std::optional<FifoMutex::Guard>();
  std::jthread waiter([&] { guard = m.lock_guard({}, [&] { m.unlock(); }); });
  waiter.join();
  ASSERT_TRUE(guard.has_value());
  EXPECT_TRUE(m.is_locked());
  guard.reset();
  EXPECT_FALSE(m.is_locked());
}

}  // namespace
}  // namespace vyn::rt
