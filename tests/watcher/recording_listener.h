// A RepoListener that records what the watchers ask for, with the time of each request, and
// lets a test wait for a count. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "core/watcher/listener.h"

namespace vyn::testing {

class RecordingListener : public watcher::RepoListener {
 public:
  using Clock = std::chrono::steady_clock;

  void refresh_wanted() override { record([&] { refreshes.push_back(Clock::now()); }); }
  void worktree_reads_wanted(const watcher::GitDirChange& change) override {
    record([&] { worktree_reads.push_back(change); });
  }
  void status_wanted() override { record([&] { statuses.push_back(Clock::now()); }); }
  void live_updates_failed(const CoreError& shown) override {
    record([&] { live_failures.push_back(shown); });
  }
  void tree_watch_failed(const CoreError& shown) override {
    record([&] { tree_failures.push_back(shown); });
  }

  // Waits until `pred()` holds (read under the mutex) or the time runs out.
  template <class Pred>
  bool wait_until(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, limit, pred);
  }

  // A copy of a field read under the mutex.
  template <class F>
  auto read(F f) {
    std::lock_guard lock(mutex);
    return f();
  }

  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Clock::time_point> refreshes;
  std::vector<watcher::GitDirChange> worktree_reads;
  std::vector<Clock::time_point> statuses;
  std::vector<CoreError> live_failures;
  std::vector<CoreError> tree_failures;

 private:
  template <class F>
  void record(F f) {
    {
      std::lock_guard lock(mutex);
      f();
    }
    cv.notify_all();
  }
};

}  // namespace vyn::testing
