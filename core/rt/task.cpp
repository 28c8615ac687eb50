#include "core/rt/task.h"

namespace vyn::rt {

Task Task::start(Body body) {
  Task task;
  task.state_ = std::make_shared<State>();
  task.thread_ = std::thread([state = task.state_, body = std::move(body)]() mutable {
    {
      // Moved into this scope so that the body's captures are gone before finished() turns true.
      Body run = std::move(body);
      try {
        run(state->stop.get_token());
      } catch (...) {
        // A task boundary: whatever escapes must not take the process down.
      }
    }
    state->finished.store(true, std::memory_order_release);
  });
  return task;
}

Task& Task::operator=(Task&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

Task::~Task() { release(); }

void Task::release() {
  abort();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  state_.reset();
}

void Task::abort() {
  if (state_) state_->stop.request_stop();
}

void Task::join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void Task::detach() {
  if (thread_.joinable()) thread_.detach();
  state_.reset();
}

bool Task::finished() const {
  return !state_ || state_->finished.load(std::memory_order_acquire);
}

std::stop_token Task::token() const { return state_ ? state_->stop.get_token() : std::stop_token{}; }

}  // namespace vyn::rt
