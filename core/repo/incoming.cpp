/*
 * Reads git's in-progress state files and records the incoming commit under the caller's name.
 * Only the final assignment takes incoming_mutex.
 */
#include "core/repo/incoming.h"

#include "core/git/in_progress.h"
#include "core/repo/repo.h"

namespace vyn::repo {

Result<void> remember_incoming(Repo& repo, const git::GitRunner& runner,
                               const std::filesystem::path& cwd, const std::string& name) {
  auto files = git::progress::StateFiles::read(runner, cwd);
  if (!files) return fail(std::move(files.error()));
  if (!*files) return {};
  const auto kind = (*files)->kind();
  if (!kind) return {};
  auto commit = (*files)->incoming_commit(*kind);
  if (!commit) return {};
  // Commit and name are replaced together, so a stale commit never keeps a newer name.
  std::lock_guard lock(repo.incoming_mutex);
  repo.incoming = git::progress::IncomingName{std::move(*commit), name};
  return {};
}

}  // namespace vyn::repo
