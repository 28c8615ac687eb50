#include "core/repo/facts_read.h"

#include <future>

#include "core/git/refs.h"
#include "core/git/stash.h"
#include "core/git/worktrees.h"
#include "core/repo/paths.h"
#include "core/rt/thread_pool.h"

namespace vyn::repo {

std::vector<git::worktrees::WorktreeEntry> canonical_paths(
    std::vector<git::worktrees::WorktreeEntry> entries) {
  for (auto& entry : entries) entry.path = path_string(canonical(entry.path));
  return entries;
}

Result<FactsRead> read_repo_refs(const git::GitRunner& runner,
                                 const std::filesystem::path& folder,
                                 git::status::StatusSummary status,
                                 std::optional<git::progress::InProgress> in_progress,
                                 std::stop_token cancel) {
  // Four reads on pool threads and one here: each is one git process, and together they take
  // as long as the slowest instead of the sum. Each read holds copies of what it reads with, as
  // a pool job may outlive this call when something here throws.
  auto launch = [&](auto read) {
    return rt::ThreadPool::shared().submit(
        [runner, folder, cancel, read] { return read(runner, folder, cancel); });
  };
  auto head = launch([](auto& r, auto& f, auto c) { return git::refs::head(r, f, c); });
  auto refs = launch([](auto& r, auto& f, auto c) { return git::refs::read_refs(r, f, c); });
  auto remotes = launch([](auto& r, auto& f, auto c) { return git::refs::remotes(r, f, c); });
  auto stashes = launch([](auto& r, auto& f, auto c) { return git::stash::list(r, f, c); });
  auto worktrees = git::worktrees::read(runner, folder, cancel);

  auto head_result = head.get();
  auto refs_result = refs.get();
  auto remotes_result = remotes.get();
  auto stash_result = stashes.get();

  if (!worktrees) return fail(worktrees.error());
  if (!head_result) return fail(head_result.error());
  if (!refs_result) return fail(refs_result.error());
  if (!remotes_result) return fail(remotes_result.error());

  FactsRead out;
  out.facts.refs = std::move(*refs_result);
  out.facts.remotes = std::move(*remotes_result);
  out.facts.worktrees = canonical_paths(std::move(*worktrees));
  out.facts.status = std::move(status);
  out.facts.head = std::move(*head_result);
  out.facts.in_progress = std::move(in_progress);
  if (stash_result) {
    out.facts.stashes = std::move(*stash_result);
  } else {
    out.stashes = fail(stash_result.error());
  }
  return out;
}

}  // namespace vyn::repo
