// The latest value of something, with a version that moves on every change, and waits for a
// condition on it. Safe to share between threads; predicates and modifiers run under the
// watch's mutex, so they must be short and must not touch the same watch.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace vyn::rt {

template <class T>
class Watch {
 public:
  using Clock = std::chrono::steady_clock;

  Watch() = default;
  explicit Watch(T initial) : value_(std::move(initial)) {}

  void set(T value) {
    modify([&](T& current) { current = std::move(value); });
  }

  // Mutates the value in place; counts as a change even when `f` leaves it equal.
  template <class F>
  void modify(F f) {
    {
      std::lock_guard lock(mutex_);
      f(value_);
      ++version_;
    }
    cv_.notify_all();
  }

  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  // Starts at 0 and moves on with every set() and modify().
  std::uint64_t version() const {
    std::lock_guard lock(mutex_);
    return version_;
  }

  // The value and its version, read together, to hand to wait_changed().
  std::pair<T, std::uint64_t> get_versioned() const {
    std::lock_guard lock(mutex_);
    return {value_, version_};
  }

  // The value once `pred(value)` holds (at once when it already does); none when the deadline
  // passes or `st` is stopped first. A stop wins over a value that satisfies `pred`.
  // Clock::time_point::max() waits without a deadline.
  template <class Pred>
  std::optional<T> wait_until(Pred pred, Clock::time_point deadline, std::stop_token st) const {
    std::unique_lock lock(mutex_);
    const auto ready = [&] { return static_cast<bool>(pred(std::as_const(value_))); };
    const bool ok = deadline == Clock::time_point::max()
                        ? cv_.wait(lock, st, ready)
                        : cv_.wait_until(lock, st, deadline, ready);
    if (!ok || st.stop_requested()) return std::nullopt;
    return value_;
  }

  // The value once the version differs from `version`, which is updated to the version of the
  // returned value; none on deadline or stop.
  std::optional<T> wait_changed(std::uint64_t& version, Clock::time_point deadline,
                                std::stop_token st) const {
    std::unique_lock lock(mutex_);
    const auto changed = [&] { return version_ != version; };
    const bool ok = deadline == Clock::time_point::max() ? cv_.wait(lock, st, changed)
                                                         : cv_.wait_until(lock, st, deadline, changed);
    if (!ok || st.stop_requested()) return std::nullopt;
    version = version_;
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable_any cv_;
  T value_{};
  std::uint64_t version_ = 0;
};

}  // namespace vyn::rt
