/*
 * Resolves paths to their real form, compares paths component by component rather than by
 * spelling, and formats text for display. canonical falls back step by step from realpath, and
 * paths_equal splits both texts with components.
 */
#include "core/repo/paths.h"

#include <sys/stat.h>

#include <climits>
#include <optional>
#include <cstdlib>
#include <vector>


namespace vyn::repo {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> real_path(const fs::path& p) {
  char buffer[PATH_MAX];
  if (::realpath(p.c_str(), buffer) == nullptr) return std::nullopt;
  return fs::path(buffer);
}

std::vector<std::string_view> components(const std::string& s) {
  std::vector<std::string_view> parts;
  std::string_view rest(s);
  bool first = true;
  if (!rest.empty() && rest.front() == '/') {
    parts.push_back("/");
    first = false;
  }
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    // A "." survives only as the first component of a relative path, so "./a" gives [".", "a"]
    // while "/./a//" gives ["/", "a"].
    if (!part.empty() && (part != "." || (first && parts.empty()))) parts.push_back(part);
    if (!part.empty()) first = false;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return parts;
}

}  // namespace

fs::path canonical(const fs::path& path) {
  if (auto real = real_path(path)) return *real;
  const fs::path name = path.filename();
  // Only a plain last name goes onto the resolved parent: for /real/link/new where new does not
  // exist yet, the result is the parent's real path with new appended.
  if (path.has_parent_path() && !name.empty() && name != "." && name != "..") {
    if (auto parent = real_path(path.parent_path())) return *parent / name;
  }
  return path;
}

bool paths_equal(const fs::path& a, const fs::path& b) {
  if (a.native() == b.native()) return true;
  return components(a.native()) == components(b.native());
}

std::string path_string(const fs::path& path) { return path.native(); }

std::string seconds(std::chrono::milliseconds duration) {
  const auto ms = duration.count();
  // 2500 ms gives "2 s", truncated; 999 ms gives "999 ms".
  if (ms >= 1000) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms % 1000) + " ms";
}

bool is_directory(const std::string& path) {
  struct stat st;
  return path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0 &&
         S_ISDIR(st.st_mode);
}

}  // namespace vyn::repo
