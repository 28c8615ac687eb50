// The places where the watchers and the fetch schedule join a repository's life: started at
// the open, and the working-tree watch moved by every worktree switch. Until that work exists
// they do nothing; the refresh, status and worktree-read entry points they will call stand.
#include "core/repo/manager.h"

namespace vyn::repo {

void RepoManager::start_schedule(const std::shared_ptr<Repo>&) {}

void RepoManager::start_tree_watch(const std::shared_ptr<Repo>&) {}

}  // namespace vyn::repo
