// The development server's event sink: every event the core emits goes to every open event
// stream as one server-sent message whose data is {"name", "payload"}. Safe to share between
// threads; emit never blocks (one short mutex per stream) and never waits for a stream's peer.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/event_sink.h"

namespace vyn::devserver {

// One open event stream's queue of messages. The stream is told through `wake` that there is
// something to take; `wake` is called outside the lock, once until the stream next takes.
class Subscriber {
 public:
  // A stream that falls this far behind is ended; the page reconnects and asks again.
  static constexpr std::size_t kMaxQueued = 10000;

  explicit Subscriber(std::function<void()> wake) : wake_(std::move(wake)) {}

  void push(const std::string& message);
  // Every message queued so far, oldest first.
  std::deque<std::string> take();
  void close();
  bool closed() const;

 private:
  // Calls wake_ unless a call is already owed a take().
  void wake(std::unique_lock<std::mutex> lock);

  const std::function<void()> wake_;
  mutable std::mutex mutex_;
  std::deque<std::string> queue_;
  bool closed_ = false;
  bool woken_ = false;
};

class EventHub final : public EventSink {
 public:
  void emit(std::string_view name, nlohmann::json payload) override;

  // A new stream's queue; `wake` as Subscriber's. Closed at once when the hub is.
  std::shared_ptr<Subscriber> subscribe(std::function<void()> wake);
  void unsubscribe(const std::shared_ptr<Subscriber>& subscriber);
  // Ends every stream, now and for streams opened later (the server is stopping).
  void close_all();
  std::size_t subscribers() const;

  // {"name", "payload"} as one line of JSON text.
  static std::string message_text(std::string_view name, const nlohmann::json& payload);

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Subscriber>> subscribers_;
  bool closed_ = false;
};

}  // namespace vyn::devserver
