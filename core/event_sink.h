// The interface through which the core emits named events to the page. Implementations never
// block for long and never report a failure; they may be called from any thread.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace vyn {

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view name, nlohmann::json payload) = 0;
};

}  // namespace vyn
