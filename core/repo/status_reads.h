// Background status reads of a repository's active worktree: at most one status task per
// repository, requests folded into one more pass, each pass under the manager's read limit,
// failures reported once. The entry point is RepoManager::request_status.
#pragma once

#include <cstdint>
#include <memory>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace vyn::repo {

class Repo;
class RepoManager;

// The "repo-error" payload of a failed status read: {repoId, error}, the message prefixed with
// what the user loses.
nlohmann::json status_unavailable(std::uint32_t repo_id, const CoreError& error);

// The passes of one status task; run only by RepoManager::request_status.
void status_task(const std::shared_ptr<Repo>& repo, const std::shared_ptr<RepoManager>& manager);

}  // namespace vyn::repo
