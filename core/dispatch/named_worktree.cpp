#include <sys/stat.h>

#include <utility>

#include "core/dispatch/commands.h"
#include "core/repo/facts_read.h"
#include "core/repo/main_worktree.h"
#include "core/repo/paths.h"

namespace vyn::dispatch {
namespace {

bool is_directory(const std::string& path) {
  struct stat st;
  return path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0 &&
         S_ISDIR(st.st_mode);
}

}  // namespace

Result<NamedWorktree> named_worktree(const repo::Repo& repo, const std::filesystem::path& path) {
  NamedWorktree named;
  named.shown = repo::path_string(path);
  named.wanted = repo::path_string(repo::canonical(path));

  auto listed = git::worktrees::read(repo.runner, repo.root_path);
  if (!listed) return fail(std::move(listed.error()));
  for (auto& candidate : repo::listed_worktrees(repo, std::move(*listed))) {
    if (repo::paths_equal(candidate.path, named.wanted)) {
      named.present = !candidate.prunable && is_directory(named.wanted);
      named.entry = std::move(candidate);
      return named;
    }
  }
  return fail(ErrorCode::bad_request, named.shown + " is not a worktree of this repository.");
}

}  // namespace vyn::dispatch
