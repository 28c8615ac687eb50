// A task that owns its stop source: abort() asks it to stop, and every wait of the kit honours
// the token the body receives. It runs on a long-lived thread of the shared ThreadPool. The
// handle has one owner; abort(), finished() and token() may race with the body, but not with
// another call that moves, joins or destroys the same handle.
#pragma once

#include <atomic>
#include <concepts>
#include <functional>
#include <memory>
#include <stop_token>
#include <utility>

namespace vyn::rt {

class Task {
 public:
  using Body = std::move_only_function<void(std::stop_token)>;

  // An empty handle: no thread, finished() is true.
  Task() = default;

  // Starts `body` at once on a thread of the shared pool. An exception escaping the body ends
  // the task quietly; the body is expected to report its own failures to whoever waits for it.
  // Throws std::system_error when the system cannot start a thread.
  template <class F>
    requires std::invocable<F&, std::stop_token>
  [[nodiscard]] static Task spawn(F body) {
    return start(Body(std::move(body)));
  }

  Task(Task&& other) noexcept = default;
  // Stops and joins (or detaches, see the destructor) the task this handle held before.
  Task& operator=(Task&& other) noexcept;
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  // Requests stop and joins. On the task's own thread (the body, or its captures as they go,
  // dropped the last owner of its handle) it detaches instead, since joining itself would never
  // return.
  ~Task();

  void abort();
  // Waits for the body to end. Does nothing on the task's own thread.
  void join();
  // Lets the thread run on without an owner; the handle becomes empty.
  void detach();
  bool finished() const;
  std::stop_token token() const;

 private:
  struct State {
    std::stop_source stop;
    std::atomic<bool> finished{false};
  };

  static Task start(Body body);
  void release();
  bool on_own_thread() const;

  std::shared_ptr<State> state_;
};

}  // namespace vyn::rt
