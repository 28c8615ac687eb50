#include "core/rt/rw_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace vyn::rt {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(RwLock, ReadersShareAndWriterExcludes) {
  RwLock lock;
  std::atomic<int> readers_in{0};
  {
    RwLock::ReadGuard first(lock);
    // A second reader gets in while the first holds.
    std::jthread([&] {
      RwLock::ReadGuard second(lock);
      readers_in = 2;
    }).join();
    EXPECT_EQ(readers_in.load(), 2);
  }
  std::atomic<bool> writer_in{false};
  RwLock::WriteGuard held(lock);
  std::jthread reader([&] {
    RwLock::ReadGuard r(lock);
    EXPECT_TRUE(writer_in.load());
  });
  std::this_thread::sleep_for(10ms);
  writer_in = true;  // still inside the write hold: the reader must not have got in before
  held.unlock();
}

TEST(RwLock, StressKeepsWritesWhole) {
  RwLock lock;
  long a = 0, b = 0;  // plain on purpose: written only together under the write lock
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if ((i + t) % 8 == 0) {
          RwLock::WriteGuard w(lock);
          ++a;
          ++b;
        } else {
          RwLock::ReadGuard r(lock);
          ASSERT_EQ(a, b);
        }
      }
    });
  }
  threads.clear();
  EXPECT_EQ(a, 8 * 2000 / 8);
  EXPECT_EQ(a, b);
}

// Readers here pass the lock on to each other: one leaves only while another is in, so with a
// lock that lets new readers join a held read lock there is never a moment without a reader, and
// a writer would wait for as long as the flood lasts. A reader stays at most 2ms, which is what
// lets a writer-preferring lock drain the readers and make progress.
TEST(RwLock, WriterIsNotStarvedByOverlappingReaders) {
  RwLock lock;
  constexpr auto kFloodLimit = 5s;  // the flood ends by itself; the test never hangs
  const auto flood_end = Clock::now() + kFloodLimit;
  std::atomic<int> holders{0};
  std::atomic<bool> writer_done{false};
  std::vector<std::jthread> readers;
  for (int t = 0; t < 6; ++t) {
    readers.emplace_back([&] {
      while (!writer_done.load() && Clock::now() < flood_end) {
        RwLock::ReadGuard r(lock);
        holders.fetch_add(1);
        const auto since = Clock::now();
        for (;;) {
          int n = holders.load();
          if (n >= 2 && holders.compare_exchange_weak(n, n - 1)) break;
          if (Clock::now() - since >= 2ms) {
            holders.fetch_sub(1);
            break;
          }
          std::this_thread::yield();
        }
      }
    });
  }
  // Let the flood get going before the writer arrives.
  while (holders.load() == 0 && Clock::now() < flood_end) std::this_thread::yield();
  {
    RwLock::WriteGuard w(lock);
    EXPECT_LT(Clock::now(), flood_end) << "the writer only got in once the readers stopped";
    writer_done = true;
  }
  readers.clear();
}

}  // namespace
}  // namespace vyn::rt
