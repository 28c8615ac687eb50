// What a file watcher reports: one change with its kind and the absolute paths it concerns.
// Plain value type.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vyn::watcher {

enum class EventKind : std::uint8_t { any, access, create, modify, remove, other };

struct Event {
  EventKind kind = EventKind::any;
  // For a modify: the entry was renamed (moved away from or into this path).
  bool rename = false;
  // Absolute paths as the watcher knows them: the watched root joined with the names below it.
  // None means the watcher cannot say what changed (its queue overflowed).
  std::vector<std::string> paths;
};

}  // namespace vyn::watcher
