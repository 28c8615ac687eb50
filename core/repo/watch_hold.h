// Where a repository keeps one of its watchers. Safe to share between threads: the mutex is
// held only to put a watcher in or take it out, never while a watcher stops.
// A watcher's listener runs on the watcher's own loop thread, and a loop cannot wait for itself
// to stop: a watcher dropped during a listener call is stopped on a thread of its own instead.
#pragma once

#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace vyn::repo {

// True on a thread while it runs a watcher listener's call (see ListenerCall).
bool in_listener_call();

// Marks the current thread as running a listener call for its lifetime.
class ListenerCall {
 public:
  ListenerCall();
  ~ListenerCall();
  ListenerCall(const ListenerCall&) = delete;
  ListenerCall& operator=(const ListenerCall&) = delete;

 private:
  bool outer_;
};

// Stops `watcher` here, or on a thread of its own when this is a listener call.
template <class W>
void drop_watcher(std::unique_ptr<W> watcher) {
  if (!watcher) return;
  if (in_listener_call()) {
    try {
      std::thread([w = std::move(watcher)]() mutable { w.reset(); }).detach();
      return;
    } catch (...) {
      // No thread to hand it to: the watcher's own stop copes with its loop thread by
      // detaching, which is the lesser harm than never stopping it.
    }
  }
  watcher.reset();
}

template <class W>
class WatchHold {
 public:
  WatchHold() = default;
  WatchHold(const WatchHold&) = delete;
  WatchHold& operator=(const WatchHold&) = delete;
  ~WatchHold() { drop_watcher(std::move(watcher_)); }

  // Installs `watcher` and stops the one it replaces.
  void replace(std::unique_ptr<W> watcher) {
    std::unique_ptr<W> old;
    {
      std::lock_guard lock(mutex_);
      old = std::exchange(watcher_, std::move(watcher));
    }
    drop_watcher(std::move(old));
  }
  // Installs `watcher` only when `still_wanted()` holds, tested under the hold's mutex, so
  // that a drop made after the test always finds it; otherwise `watcher` is stopped.
  template <class Pred>
  void replace_if(Pred still_wanted, std::unique_ptr<W> watcher) {
    std::unique_ptr<W> old;
    {
      std::lock_guard lock(mutex_);
      if (still_wanted()) {
        old = std::exchange(watcher_, std::move(watcher));
      } else {
        old = std::move(watcher);
      }
    }
    drop_watcher(std::move(old));
  }
  // Stops the watcher held, if any.
  void drop() { replace(nullptr); }
  // Reads the held watcher under the hold's mutex; `f` gets null when none is held.
  template <class F>
  auto with(F&& f) {
    std::lock_guard lock(mutex_);
    return f(watcher_.get());
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<W> watcher_;
};

}  // namespace vyn::repo
