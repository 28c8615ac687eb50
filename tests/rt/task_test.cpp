#include "core/rt/task.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/rt/fifo_mutex.h"
#include "core/rt/notify.h"
#include "core/rt/sleep.h"
#include "core/rt/thread_pool.h"
#include "core/rt/watch.h"
#include "tests/support/waiting.h"

namespace vyn::rt {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Long enough never to pass in a healthy run; only turns a lost wake-up into a failure.
constexpr auto kHangGuard = 20s;

TEST(Task, RunsBodyToTheEnd) {
  std::atomic<int> value{0};
  Task task = Task::spawn([&](std::stop_token) { value = 1; });
  task.join();
  EXPECT_TRUE(task.finished());
  EXPECT_EQ(value.load(), 1);
  EXPECT_FALSE(task.token().stop_requested());

  Task empty;
  EXPECT_TRUE(empty.finished());
  empty.abort();
  empty.join();
}

// Abort must reach the body wherever it waits: every primitive of the kit honours the token.
TEST(Task, AbortWakesEveryKindOfWait) {
  struct Case {
    std::string name;
    std::function<bool(std::stop_token)> wait;  // true when the wait ended for another reason
  };
  Notify notify;
  Watch<int> watch(0);
  FifoMutex held;
  ASSERT_TRUE(held.try_lock());
  const Case cases[] = {
      {"notify", [&](std::stop_token st) { return notify.wait(st); }},
      {"notify with time-out", [&](std::stop_token st) { return notify.wait_for(kHangGuard, st); }},
      {"watch",
       [&](std::stop_token st) {
         return watch.wait_until([](int v) { return v > 0; }, Clock::time_point::max(), st)
             .has_value();
       }},
      {"fifo mutex", [&](std::stop_token st) { return held.lock(st); }},
      {"sleep", [&](std::stop_token st) { return sleep_for(kHangGuard, st); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> outcome{-1};
    Notify started;
    Task task = Task::spawn([&](std::stop_token st) {
      started.notify();
      outcome = c.wait(st) ? 1 : 0;
    });
    ASSERT_TRUE(started.wait_for(kHangGuard, {}));
    std::this_thread::sleep_for(5ms);  // usually inside the wait by now; either way it must end
    task.abort();
    task.join();
    EXPECT_EQ(outcome.load(), 0);
    EXPECT_TRUE(task.finished());
  }
  EXPECT_EQ(held.waiting(), 0u);
  held.unlock();
}

TEST(Task, DroppingTheHandleStopsAndJoins) {
  std::atomic<bool> saw_stop{false};
  {
    Task task = Task::spawn([&](std::stop_token st) { saw_stop = !sleep_for(kHangGuard, st); });
  }
  EXPECT_TRUE(saw_stop);

  // Move-assigning a new task over a running one ends the old one first.
  std::atomic<bool> first_stopped{false};
  Task slot = Task::spawn([&](std::stop_token st) { first_stopped = !sleep_for(kHangGuard, st); });
  slot = Task::spawn([](std::stop_token) {});
  EXPECT_TRUE(first_stopped);
  slot.join();
}

// A detached thread may outlive the test's stack, so everything it touches is shared.
struct Shared {
  std::mutex mutex;
  std::unique_ptr<Task> handle;
  Notify handle_stored;
  Notify ended;
};

TEST(Task, HandleDroppedInsideItsOwnBodyDetaches) {
  // The body takes the last owner of its own handle and drops it, as a task that ends up with
  // the last reference to whatever owns it would.
  auto shared = std::make_shared<Shared>();
  auto task = std::make_unique<Task>(Task::spawn([shared](std::stop_token st) {
    ASSERT_TRUE(shared->handle_stored.wait_for(kHangGuard, {}));
    std::unique_ptr<Task> self;
    {
      std::lock_guard lock(shared->mutex);
      self = std::move(shared->handle);
    }
    self.reset();  // on the task's own thread: must not join itself
    EXPECT_TRUE(st.stop_requested());
    shared->ended.notify();
  }));
  {
    std::lock_guard lock(shared->mutex);
    shared->handle = std::move(task);
  }
  shared->handle_stored.notify();
  EXPECT_TRUE(shared->ended.wait_for(kHangGuard, {}));
}

TEST(Task, HandleDroppedWithTheBodysCapturesDetaches) {
  // The last owner of the handle is a capture, released after the body has returned.
  struct Owner {
    Task task;
    std::shared_ptr<Shared> shared;
    ~Owner() { shared->ended.notify(); }
  };
  auto shared = std::make_shared<Shared>();
  {
    auto owner = std::make_shared<Owner>();
    owner->shared = shared;
    owner->task = Task::spawn([shared, owner](std::stop_token) {
      shared->handle_stored.wait_for(kHangGuard, {});
    });
  }
  shared->handle_stored.notify();
  EXPECT_TRUE(shared->ended.wait_for(kHangGuard, {}));
}

TEST(Task, ExceptionInBodyEndsOnlyTheTask) {
  Task throws = Task::spawn([](std::stop_token) { throw std::runtime_error("boom"); });
  Task throws_other = Task::spawn([](std::stop_token) { throw 3; });
  throws.join();
  throws_other.join();
  EXPECT_TRUE(throws.finished());
  EXPECT_TRUE(throws_other.finished());
}

TEST(Task, DetachedTaskRunsOn) {
  // The body may still run after the test returns (when the wait below fails), so it shares
  // ownership of what it touches.
  auto done = std::make_shared<Notify>();
  Task task = Task::spawn([done](std::stop_token st) {
    if (sleep_for(10ms, st)) done->notify();
  });
  task.detach();
  EXPECT_TRUE(task.finished());
  EXPECT_TRUE(done->wait_for(kHangGuard, {}));
}

// A thread of its own for every task gives every task's allocations a malloc arena of its own,
// and what a task frees stays in an arena that later tasks may never use: tasks run on the
// shared pool's kept threads instead.
TEST(Task, RunsOnThreadsKeptForLaterTasks) {
  // Whatever threads earlier tests left idle may take the tasks; no task needs a new one.
  const std::size_t kept = std::max<std::size_t>(ThreadPool::shared().idle_threads(), 1);
  std::set<pid_t> threads;
  for (int i = 0; i < 20; ++i) {
    // The thread of the task before goes back to the pool just after the task counts as ended.
    if (i > 0) {
      ASSERT_TRUE(testing::poll_until(
          [&] { return ThreadPool::shared().idle_threads() >= kept; }, kHangGuard));
    }
    pid_t tid = 0;
    Task task = Task::spawn([&](std::stop_token) { tid = ::gettid(); });
    task.join();
    threads.insert(tid);
  }
  EXPECT_LE(threads.size(), kept) << "tasks started threads of their own";
}

TEST(Task, ManyTasksAbortedWhileWaitingOnOneMutex) {
  FifoMutex m;
  ASSERT_TRUE(m.try_lock());
  std::atomic<int> gave_up{0};
  std::vector<Task> tasks;
  for (int i = 0; i < 16; ++i) {
    tasks.push_back(Task::spawn([&](std::stop_token st) {
      if (!m.lock(st)) gave_up.fetch_add(1);
    }));
  }
  for (auto& t : tasks) t.abort();
  tasks.clear();
  EXPECT_EQ(gave_up.load(), 16);
  EXPECT_EQ(m.waiting(), 0u);
  m.unlock();
  EXPECT_FALSE(m.is_locked());
}

}  // namespace
}  // namespace vyn::rt
