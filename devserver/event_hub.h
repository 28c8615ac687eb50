// The development server's event sink: every event the core emits goes to every open event
// stream as one server-sent message whose data is {"name", "payload"}. Safe to share between
// threads; emit never blocks (one short mutex per stream).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/event_sink.h"

namespace vyn::devserver {

// One open event stream's queue of messages.
class Subscriber {
 public:
  // A stream that falls this far behind is ended; the page reconnects and asks again.
  static constexpr std::size_t kMaxQueued = 10000;

  void push(const std::string& message);
  // The next message; none when `wait` passed first; closed() tells when nothing will come.
  std::optional<std::string> next(std::chrono::milliseconds wait);
  void close();
  bool closed() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  bool closed_ = false;
};

class EventHub final : public EventSink {
 public:
  void emit(std::string_view name, nlohmann::json payload) override;

  std::shared_ptr<Subscriber> subscribe();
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
