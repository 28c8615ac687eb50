/*
 * Picks the lock-file path out of git's "Unable to create" line and words the sentence telling the
 * user to remove it.
 */
#include "core/ops/lock_file.h"

namespace vyn::ops::explain {

std::optional<std::string> lock_in_the_way(std::string_view line) {
  constexpr std::string_view kBefore = "Unable to create '";
  constexpr std::string_view kAfter = ".lock': File exists";
  const std::size_t start = line.find(kBefore);
  if (start == std::string_view::npos) return std::nullopt;
  const std::string_view rest = line.substr(start + kBefore.size());
  // The last one: the path itself may hold the phrase.
  const std::size_t end = rest.rfind(kAfter);
  if (end == std::string_view::npos) return std::nullopt;
  // Example: from "Unable to create '/r/.git/index.lock': File exists." rest starts at "/r/", the
  // match sits after "index", and the result is "/r/.git/index.lock".
  return std::string(rest.substr(0, end)) + ".lock";
}

std::string lock_held(std::string_view path) {
  return "The lock file " + std::string(path) +
         " is in the way: another git may be working in this repository, or a git that stopped "
         "left it behind. If no git is running, delete that file, then try again.";
}

}  // namespace vyn::ops::explain
