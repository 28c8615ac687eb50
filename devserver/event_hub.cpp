/*
 * Fans each emitted event out to the subscribers' queues: emit copies the subscriber list under
 * the hub's mutex, renders the message once, and pushes the same text into each queue under that
 * queue's own mutex. A subscriber's wake callback runs outside its lock, at most once between
 * takes, and take resets that. close_all marks the hub closed, so subscribers added later start
 * closed.
 */
#include "devserver/event_hub.h"

#include <algorithm>
#include <utility>

namespace vyn::devserver {

void Subscriber::push(const std::string& message) {
  std::unique_lock lock(mutex_);
  if (closed_) return;
  // A queue already holding kMaxQueued messages is closed and emptied instead of growing; its
  // stream is still woken so that it sees it is closed.
  if (queue_.size() >= kMaxQueued) {
    closed_ = true;
    queue_.clear();
  } else {
    queue_.push_back(message);
  }
  wake(std::move(lock));
}

std::deque<std::string> Subscriber::take() {
  std::lock_guard lock(mutex_);
  woken_ = false;
  return std::exchange(queue_, {});
}

void Subscriber::close() {
  std::unique_lock lock(mutex_);
  closed_ = true;
  wake(std::move(lock));
}

bool Subscriber::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void Subscriber::wake(std::unique_lock<std::mutex> lock) {
  // When a wake is already owed, the lock is released by its destructor and wake_ is not called
  // again.
  if (std::exchange(woken_, true)) return;
  lock.unlock();
  if (wake_) wake_();
}

std::string EventHub::message_text(std::string_view name, const nlohmann::json& payload) {
  nlohmann::json message = nlohmann::json::object();
  message["name"] = std::string(name);
  message["payload"] = payload;
  // Invalid UTF-8 in the payload is replaced rather than thrown on, so one bad string cannot stop
  // an emit.
  return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void EventHub::emit(std::string_view name, nlohmann::json payload) {
  std::vector<std::shared_ptr<Subscriber>> targets;
  {
    std::lock_guard lock(mutex_);
    targets = subscribers_;
  }
  if (targets.empty()) return;  // nobody listens: the event is lost, as in the window
  const std::string text = message_text(name, payload);
  for (const auto& target : targets) target->push(text);
}

std::shared_ptr<Subscriber> EventHub::subscribe(std::function<void()> wake) {
  auto subscriber = std::make_shared<Subscriber>(std::move(wake));
  std::lock_guard lock(mutex_);
  // Checked under the hub's lock, so a stream opened while close_all runs is either closed here or
  // swapped out and closed there.
  if (closed_) {
    subscriber->close();
  } else {
    subscribers_.push_back(subscriber);
  }
  return subscriber;
}

void EventHub::unsubscribe(const std::shared_ptr<Subscriber>& subscriber) {
  std::lock_guard lock(mutex_);
  std::erase(subscribers_, subscriber);
}

void EventHub::close_all() {
  std::vector<std::shared_ptr<Subscriber>> all;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    all.swap(subscribers_);
  }
  for (const auto& subscriber : all) subscriber->close();
}

std::size_t EventHub::subscribers() const {
  std::lock_guard lock(mutex_);
  return subscribers_.size();
}

}  // namespace vyn::devserver
