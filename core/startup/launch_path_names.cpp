/*
 * Keeps non-UTF-8 folder names in a bounded deque under one mutex, newest at the back, so that a
 * shown text can be led back to its bytes. resolve prefers a path that exists as written over a
 * kept name.
 */
#include "core/startup/launch_path_names.h"

#include <sys/stat.h>

#include "core/utf8.h"

namespace vyn::startup {

void LaunchPathNames::add(const std::string& bytes) {
  if (utf8::is_valid(bytes)) return;
  std::lock_guard lock(mutex_);
  // Erasing first moves a repeated name to the newest end instead of keeping it twice.
  std::erase(names_, bytes);
  if (names_.size() >= kMaxNames) names_.pop_front();
  names_.push_back(bytes);
}

std::optional<std::string> LaunchPathNames::bytes_of(std::string_view shown) const {
  std::lock_guard lock(mutex_);
  for (auto it = names_.rbegin(); it != names_.rend(); ++it) {
    if (utf8::lossy(*it) == shown) return *it;
  }
  return std::nullopt;
}

std::string LaunchPathNames::resolve(const std::string& path) const {
  struct stat st;
  // A folder really named with U+FFFD is the one meant by that text.
  if (path.find('\0') == std::string::npos && ::lstat(path.c_str(), &st) == 0) return path;
  return bytes_of(path).value_or(path);
}

}  // namespace vyn::startup
