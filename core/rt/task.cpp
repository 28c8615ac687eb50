#include "core/rt/task.h"

#include "core/rt/thread_pool.h"

namespace vyn::rt {
namespace {

// The task whose body (or whose captures, as they go) this thread is running.
thread_local const void* running_task = nullptr;

}  // namespace

Task Task::start(Body body) {
  Task task;
  task.state_ = std::make_shared<State>();
  ThreadPool::shared().run([state = task.state_, body = std::move(body)]() mutable {
    running_task = state.get();
    {
      // Moved into this scope so that the body's captures are gone before finished() turns true.
      Body run = std::move(body);
      try {
        run(state->stop.get_token());
      } catch (...) {
        // A task boundary: whatever escapes must not take the process down.
      }
    }
    running_task = nullptr;
    state->finished.store(true, std::memory_order_release);
    state->finished.notify_all();
  });
  return task;
}

Task& Task::operator=(Task&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

Task::~Task() { release(); }

void Task::release() {
  abort();
  join();
  state_.reset();
}

bool Task::on_own_thread() const { return state_ && running_task == state_.get(); }

void Task::abort() {
  if (state_) state_->stop.request_stop();
}

void Task::join() {
  if (!state_ || on_own_thread()) return;
  state_->finished.wait(false, std::memory_order_acquire);
}

void Task::detach() { state_.reset(); }

bool Task::finished() const {
  return !state_ || state_->finished.load(std::memory_order_acquire);
}

std::stop_token Task::token() const { return state_ ? state_->stop.get_token() : std::stop_token{}; }

}  // namespace vyn::rt
