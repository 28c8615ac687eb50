// An event sink that records what it is given, for tests. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/event_sink.h"
#include "tests/support/waiting.h"

namespace vyn::testing {

class RecordingSink : public EventSink {
 public:
  struct Event {
    std::string name;
    nlohmann::json payload;
  };

  void emit(std::string_view name, nlohmann::json payload) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(name), std::move(payload)});
    }
    cv_.notify_all();
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  std::vector<Event> named(std::string_view name) const {
    std::vector<Event> out;
    for (auto& e : events()) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }

  // Waits until `pred(events)` holds or the time runs out; returns whether it held.
  template <class Pred>
  bool wait_for(Pred pred, std::chrono::milliseconds limit = kReadyLimit) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return pred(events_); });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<Event> events_;
};

}  // namespace vyn::testing
