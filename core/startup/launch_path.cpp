/*
 * Chooses the launch folder from two optional candidates, preferring the first, and words why the
 * candidate asked for is not opened. Both launch_path and launch_problem judge a candidate through
 * names_directory, whose stat follows links, so a link to a folder counts as a folder.
 */
#include "core/startup/launch_path.h"

#include <sys/stat.h>

#include <cstdlib>

#include "core/utf8.h"

namespace vyn::startup {
namespace {

// Absent and empty paths are refused before stat, so an empty text never reaches the file system.
bool names_directory(const std::optional<std::filesystem::path>& path) {
  if (!path || path->empty()) return false;
  struct stat st;
  return ::stat(path->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::optional<std::filesystem::path> launch_path(
    const std::optional<std::filesystem::path>& first,
    const std::optional<std::filesystem::path>& second) {
  if (names_directory(first)) return first;
  if (names_directory(second)) return second;
  return std::nullopt;
}

std::optional<std::string> launch_problem(const std::optional<std::filesystem::path>& first,
                                          const std::optional<std::filesystem::path>& second) {
  // An empty first candidate does not shadow the second: with first "" and second "/x", "/x" is
  // the one judged.
  const auto& asked = first && !first->empty() ? first : second;
  if (!asked || asked->empty() || names_directory(asked)) return std::nullopt;
  const std::string shown = utf8::lossy(asked->native());
  struct stat st;
  // Worded as the open of a folder words a missing one.
  if (::stat(asked->c_str(), &st) != 0) return "Folder not found: " + shown;
  return shown + " is not a folder.";
}

std::optional<std::filesystem::path> launch_path_from_env() {
  const char* value = std::getenv("VYN_OPEN");
  if (!value) return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace vyn::startup
