/*
 * Checks a relative path from the page as text first (not empty, not absolute, no ".." component,
 * no NUL). It then resolves root/path with realpath, which follows every link, and accepts the
 * result only if its components begin with the root's.
 */
#include "core/editor/worktree_path.h"

#include <climits>
#include <cstdlib>
#include <string>

namespace vyn::editor {
namespace fs = std::filesystem;

namespace {

CoreError not_inside(std::string_view path) {
  return CoreError::make(ErrorCode::bad_request,
                         "\u201c" + std::string(path) + "\u201d is not a path inside the worktree.");
}

// Compares whole components, so "a/../b" and ".." are caught but "a..b" is not.
bool has_dot_dot(std::string_view path) {
  while (true) {
    const std::size_t slash = path.find('/');
    if (path.substr(0, slash) == "..") return true;
    if (slash == std::string_view::npos) return false;
    path.remove_prefix(slash + 1);
  }
}

// Comparing components keeps "/w/repo2" from counting as under "/w/repo".
bool lies_under(const fs::path& inner, const fs::path& root) {
  auto a = inner.begin();
  for (auto b = root.begin(); b != root.end(); ++b, ++a) {
    if (b->empty()) continue;  // a trailing separator of the root
    if (a == inner.end() || *a != *b) return false;
  }
  return true;
}

}  // namespace

Result<fs::path> inside_worktree(const fs::path& root, std::string_view path) {
  if (path.empty() || path.starts_with('/') || has_dot_dot(path) ||
      path.find('\0') != std::string_view::npos) {
    return std::unexpected(not_inside(path));
  }
  char buffer[PATH_MAX];
  const fs::path joined = root / std::string(path);
  // Any realpath failure, not only a missing file, is reported as path_missing.
  if (::realpath(joined.c_str(), buffer) == nullptr) {
    return fail(ErrorCode::path_missing, "File not found: " + std::string(path));
  }
  fs::path real(buffer);
  if (!lies_under(real, root)) return std::unexpected(not_inside(path));
  return real;
}

}  // namespace vyn::editor
