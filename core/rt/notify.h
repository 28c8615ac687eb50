// A one-permit wake-up: notify() with nobody waiting is kept for the next wait, and several
// notifies before a wait collapse into one. Safe to share between threads; any number may wait.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace vyn::rt {

class Notify {
 public:
  void notify();

  // True once the permit is taken; false when `st` is stopped, which wins over a waiting permit
  // (the permit then stays for another waiter).
  bool wait(std::stop_token st);
  // As wait(), and false when `timeout` passes first. A time-out too long for the clock to
  // express is no time-out.
  bool wait_for(std::chrono::milliseconds timeout, std::stop_token st);

 private:
  std::mutex mutex_;
  std::condition_variable_any cv_;
  bool permit_ = false;
};

}  // namespace vyn::rt
