// An eventfd that a poll loop can watch: once signalled it stays readable until reset.
// signal() is async-signal-safe and may be called from any thread, including stop callbacks.
#pragma once

namespace vyn::rt {

class WakeFd {
 public:
  WakeFd();
  ~WakeFd();
  WakeFd(const WakeFd&) = delete;
  WakeFd& operator=(const WakeFd&) = delete;

  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void signal() const;
  void reset() const;

 private:
  int fd_ = -1;
};

}  // namespace vyn::rt
