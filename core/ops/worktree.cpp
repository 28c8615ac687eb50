/*
 * Shared path and lookup helpers for the worktree operations. git's worktree list is read with
 * canonical paths, and a requested path is matched against it. resolve only rewrites text, real
 * asks the disk through realpath, and lies_inside compares components as written. Failures of git
 * reads are passed up unchanged.
 */
#include "core/ops/worktree.h"

#include <climits>
#include <cstdlib>

#include "core/repo/facts_read.h"
#include "core/repo/paths.h"

namespace vyn::ops::worktree {
namespace fs = std::filesystem;
namespace {

// An embedded NUL is refused because realpath would see only the text before it. Any realpath
// failure, such as a missing component, gives nullopt.
std::optional<fs::path> real_path(const fs::path& p) {
  if (p.native().find('\0') != std::string::npos) return std::nullopt;
  char buffer[PATH_MAX];
  if (::realpath(p.c_str(), buffer) == nullptr) return std::nullopt;
  return fs::path(buffer);
}

std::vector<std::string> parts_of(const fs::path& p) {
  std::vector<std::string> parts;
  for (const auto& part : p) {
    const std::string& s = part.native();
    if (s.empty() || s == ".") continue;
    parts.push_back(s);
  }
  return parts;
}

}  // namespace

// With --quiet a missing ref just exits nonzero, so that means false. Only a runner error fails.
Result<bool> branch_exists(const OpContext& ctx, std::string_view name) {
  auto out = ctx.read({"rev-parse", "--verify", "--quiet", "refs/heads/" + std::string(name)});
  if (!out) return fail(std::move(out.error()));
  return out->code == 0;
}

Result<std::vector<WorktreeEntry>> list_worktrees(const OpContext& ctx) {
  auto list = git::worktrees::read(ctx.runner, ctx.root);
  if (!list) return fail(std::move(list.error()));
  return repo::canonical_paths(std::move(*list));
}

Result<Found> find_worktree(const OpContext& ctx, std::string_view path) {
  // Resolving and then canonicalizing lets relative, symlinked or not-yet-existing paths compare
  // equal to git's canonical entries.
  const fs::path target = real(resolve(ctx.root, fs::path(std::string(path))));
  auto list = list_worktrees(ctx);
  if (!list) return fail(std::move(list.error()));
  Found found;
  for (const auto& entry : *list) {
    if (repo::paths_equal(entry.path, target)) {
      found.entry = entry;
      break;
    }
  }
  // The whole list is returned even when no entry matches, with entry left empty.
  found.list = std::move(*list);
  return found;
}

// Example: base /r and a/./b/../../c give /r/c. A '..' at the top is dropped, so /../x gives /x.
fs::path resolve(const fs::path& base, const fs::path& path) {
  const fs::path joined = path.is_absolute() ? path : base / path;
  std::vector<std::string> parts;
  for (const auto& part : joined.relative_path()) {
    const std::string& s = part.native();
    if (s.empty() || s == ".") continue;
    if (s == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(s);
  }
  fs::path out = joined.root_path();
  for (const auto& p : parts) out /= p;
  return out;
}

// Example: for /r/link/new/sub, where /r/link links to /d and new is missing, sub and new are set
// aside and the result is /d/new/sub. When the walk reaches a child of the root, or a '.' or '..'
// name, the input comes back unchanged.
fs::path real(const fs::path& path) {
  if (auto resolved = real_path(path)) return *resolved;
  std::vector<fs::path> set_aside;
  fs::path rest = path;
  while (true) {
    // Trailing separators name the same folder.
    while (rest.native().size() > 1 && rest.native().back() == '/') {
      rest = fs::path(rest.native().substr(0, rest.native().size() - 1));
    }
    const fs::path name = rest.filename();
    const fs::path parent = rest.parent_path();
    if (name.empty() || name == "." || name == ".." || parent.empty() ||
        parent == parent.root_path()) {
      return path;
    }
    set_aside.push_back(name);
    rest = parent;
    if (auto resolved = real_path(rest)) {
      fs::path out = *resolved;
      for (auto it = set_aside.rbegin(); it != set_aside.rend(); ++it) out /= *it;
      return out;
    }
  }
}

bool lies_inside(const fs::path& inner, const fs::path& outer) {
  const auto in = parts_of(inner);
  const auto out = parts_of(outer);
  if (out.size() > in.size()) return false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (in[i] != out[i]) return false;
  }
  return true;
}

std::string count(std::uint64_t n, std::string_view singular, std::string_view plural) {
  if (n == 1) return "1 " + std::string(singular);
  return std::to_string(n) + " " + std::string(plural);
}

CoreError io_error(const fs::path& path, std::error_code error) {
  return CoreError::make(ErrorCode::io, "Could not look at " + repo::path_string(path) + ".",
                         error.message());
}

}  // namespace vyn::ops::worktree
