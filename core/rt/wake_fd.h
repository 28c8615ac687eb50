// An eventfd that a poll loop can watch: once signalled it stays readable until reset.
// signal() is async-signal-safe and may be called from any thread, including stop callbacks.
// Making one can fail (no descriptor left): a waiter must check valid() before relying on it,
// since poll ignores a negative descriptor and the wake-up would never be seen.
#pragma once

#include <system_error>

namespace vyn::rt {

class WakeFd {
 public:
  WakeFd();
  ~WakeFd();
  WakeFd(const WakeFd&) = delete;
  WakeFd& operator=(const WakeFd&) = delete;

  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Why the descriptor could not be made; empty when valid().
  std::error_code error() const { return error_; }
  void signal() const;
  void reset() const;

 private:
  int fd_ = -1;
  std::error_code error_;
};

}  // namespace vyn::rt
