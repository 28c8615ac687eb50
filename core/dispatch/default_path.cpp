// worktree_default_path: the folder proposed for a new worktree of a branch, from the
// worktreePattern setting, kept out of the git folder and out of other worktrees, with the
// first free folder among the proposal and its numbered siblings. Reads only.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "core/dispatch/commands.h"
#include "core/git/names.h"
#include "core/git/worktrees.h"
#include "core/repo/facts_read.h"
#include "core/repo/paths.h"
#include "core/store/records.h"

namespace vyn::dispatch {
namespace {

namespace fs = std::filesystem;

// `path` on `base` (an absolute path replaces it) with "." dropped and ".." taking off the
// component before it, without looking at the disk.
fs::path resolve(const fs::path& base, const fs::path& path) {
  const fs::path joined = base / path;
  fs::path out = joined.root_path();
  for (const auto& part : joined.relative_path()) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (out.has_relative_path()) out = out.parent_path();
      continue;
    }
    out /= part;
  }
  return out;
}

std::optional<fs::path> realpath_of(const fs::path& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return std::nullopt;
  return fs::path(buf);
}

// The real path of the nearest existing ancestor folder, with the missing rest joined back.
fs::path real(const fs::path& path) {
  fs::path existing = path;
  std::vector<fs::path> missing;
  while (true) {
    struct stat st;
    if (::stat(existing.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) break;
    if (!existing.has_relative_path()) return path;
    missing.push_back(existing.filename());
    existing = existing.parent_path();
  }
  auto resolved = realpath_of(existing);
  if (!resolved) return path;
  fs::path out = *resolved;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) out /= *it;
  return out;
}

// Component by component: `inner` is `outer` or lies inside it.
bool lies_inside(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (const auto& part : outer) {
    if (part.empty()) continue;
    while (i != inner.end() && i->empty()) ++i;
    if (i == inner.end() || *i != part) return false;
    ++i;
  }
  return true;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// Something that is not an empty folder stands at `path` (links are not followed).
bool occupied(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno != ENOENT;
  if (!S_ISDIR(st.st_mode)) return true;
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return true;
  bool empty = true;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      empty = false;
      break;
    }
  }
  ::closedir(dir);
  return !empty;
}

std::string last_name(const fs::path& path) {
  return path.has_filename() ? repo::path_string(path.filename()) : std::string();
}

}  // namespace

Result<json> worktree_default_path(const CorePtr& core, const dto::DefaultPathArgs& args) {
  const std::string pattern = core->store()->settings().worktree_pattern;
  auto found = find_repo(*core, args.repo_id);
  if (!found) return fail(std::move(found.error()));
  const auto& repo = *found;

  auto listed = git::worktrees::read(repo->runner, repo->root_path);
  if (!listed) return fail(std::move(listed.error()));
  const auto worktrees = repo::canonical_paths(std::move(*listed));

  const fs::path root = repo->root_path;
  const std::string name = last_name(root);
  const std::string slug = git::names::branch_slug(args.branch);
  auto fill = [&](std::string_view text) {
    // The branch first: a "{branch}" that the repository's name brings in stays as it is.
    return resolve(root, replace_all(replace_all(std::string(text), "{branch}", slug), "{repo}", name));
  };

  fs::path proposal = fill(pattern);
  {
    const fs::path where = real(proposal);
    bool misplaced = lies_inside(where, repo::canonical(repo->common_dir));
    for (const auto& entry : worktrees) {
      if (misplaced) break;
      misplaced = lies_inside(where, entry.path) && !repo::paths_equal(where, entry.path);
    }
    if (misplaced) proposal = fill(store::kDefaultWorktreePattern);
  }

  const std::string base = last_name(proposal);
  for (int n = 1; n <= kMaxWorktreePathTries; ++n) {
    const fs::path candidate =
        n == 1 ? proposal : proposal.parent_path() / (base + "-" + std::to_string(n));
    const fs::path where = real(candidate);
    bool taken = false;
    for (const auto& entry : worktrees) {
      if (repo::paths_equal(where, entry.path)) {
        taken = true;
        break;
      }
    }
    if (taken || occupied(candidate)) continue;
    struct stat st;
    const bool exists = ::lstat(candidate.c_str(), &st) == 0;
    json out = json::object();
    out["path"] = repo::path_string(candidate);
    out["exists"] = exists;
    return out;
  }
  return fail(ErrorCode::bad_request, "No free folder was found for a worktree at " +
                                          repo::path_string(proposal) + " (tried up to -" +
                                          std::to_string(kMaxWorktreePathTries) + ").");
}

}  // namespace vyn::dispatch
