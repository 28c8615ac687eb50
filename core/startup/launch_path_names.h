// The folders handed to the application from outside (the launch folder, later launches) whose
// names are not UTF-8. The page knows such a folder only by its shown text, invalid bytes
// replaced by U+FFFD, and names it back that way; this record leads the text back to the bytes.
// Safe to share between threads; each call takes a short mutex.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vyn::startup {

class LaunchPathNames {
 public:
  // Far more folders than anyone hands over in one session; the oldest are forgotten first.
  static constexpr std::size_t kMaxNames = 64;

  // Keeps `bytes` when it is not UTF-8 (a UTF-8 name is its own shown text).
  void add(const std::string& bytes);
  // The newest kept folder whose shown text is `shown`.
  std::optional<std::string> bytes_of(std::string_view shown) const;
  // `path` itself when something exists there, else the kept folder shown as `path`, else
  // `path` unchanged.
  std::string resolve(const std::string& path) const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> names_;
};

}  // namespace vyn::startup
