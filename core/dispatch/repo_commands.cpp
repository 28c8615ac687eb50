// open_repo, close_repo, refresh, get_snapshot, set_view_options, set_active_worktree, fetch
// and set_window_focused.
#include <sys/stat.h>

#include "core/dispatch/commands.h"
#include "core/dispatch/jobs.h"
#include "core/git/worktrees.h"
#include "core/repo/facts_read.h"
#include "core/repo/fetch.h"
#include "core/repo/paths.h"
#include "core/repo/refresh.h"
#include "core/repo/reload.h"
#include "core/repo/worktree_switch.h"

namespace vyn::dispatch {

Result<json> open_repo(const CorePtr& core, dto::OpenRepoArgs args) {
  auto manager = core->repos();
  if (!manager) return fail(std::move(manager.error()));
  // The path is mapped through core->folder_named before opening; exact is false only when the
  // open restores a session.
  auto opened = (*manager)->open(core->folder_named(args.path.string()), /*adopt=*/true,
                                 /*exact=*/!args.restore);
  if (!opened) return fail(std::move(opened.error()));

  // The open has succeeded whatever becomes of its recent-list entry.
  const std::filesystem::path root = opened->snapshot.root_path;
  (void)store_write(*core, [store = core->store(), root] { return store->add_recent(root); });
  return encode_reply([&] { return opened->serialize(); });
}

Result<json> close_repo(const CorePtr& core, const dto::RepoArgs& args) {
  auto manager = core->repos();
  if (!manager) return fail(std::move(manager.error()));
  auto closed = (*manager)->close(args.repo_id);
  if (!closed) return fail(std::move(closed.error()));
  // A successful close replies with null.
  return json(nullptr);
}

Result<json> refresh(const CorePtr& core, const dto::RepoArgs& args) {
  auto manager = core->repos();
  if (!manager) return fail(std::move(manager.error()));
  auto repo = (*manager)->get(args.repo_id);
  if (!repo) return fail(std::move(repo.error()));
  // The refresh runs with yield_to_ops set to true.
  auto snapshot = repo::refresh(*manager, *repo, /*yield_to_ops=*/true);
  if (!snapshot) return fail(std::move(snapshot.error()));
  return encode_reply([&] { return snapshot->serialize(); });
}

Result<json> get_snapshot(const CorePtr& core, const dto::RepoArgs& args) {
  auto repo = find_repo(*core, args.repo_id);
  if (!repo) return fail(std::move(repo.error()));
  // The snapshot is copied out by locked_snapshot, and serialization works on that copy.
  const repo::Snapshot snapshot = (*repo)->locked_snapshot();
  return encode_reply([&] { return snapshot.serialize(); });
}

Result<json> set_view_options(const CorePtr& core, dto::ViewOptionsArgs args) {
  auto manager = core->repos();
  if (!manager) return fail(std::move(manager.error()));
  auto found = (*manager)->get(args.repo_id);
  if (!found) return fail(std::move(found.error()));
  const auto& repo = *found;

  // The update lock spans reading the newest facts and reloading the state, so no other update can
  // land between those two steps; it is released before the result is checked and the reply is
  // encoded.
  auto update = repo->update_lock.lock_guard({});
  repo::RepoFacts facts =
      repo->read_slot([](const repo::Slot& slot) { return slot.newest_facts(); });
  auto snapshot = repo::reload_state(std::nullopt, std::move(facts), std::move(args.options),
                                     **manager, repo, /*force_publish=*/false,
                                     /*take_switch=*/false);
  update.reset();
  if (!snapshot) return fail(std::move(snapshot.error()));
  return encode_reply([&] { return snapshot->serialize(); });
}

Result<json> set_active_worktree(const CorePtr& core, const dto::SetActiveWorktreeArgs& args) {
  auto manager = core->repos();
  if (!manager) return fail(std::move(manager.error()));
  auto found = (*manager)->get(args.repo_id);
  if (!found) return fail(std::move(found.error()));
  const auto& repo = *found;

  // A repository without a switch queue is refused before the worktree list is read from git.
  auto queue = repo::switch_queue(*repo);
  if (!queue) return fail(repo::switch_refused(*repo));
  auto named = named_worktree(*repo, args.path);
  if (!named) return fail(std::move(named.error()));
  const std::string& shown = named->shown;
  const std::string& wanted = named->wanted;
  const git::worktrees::WorktreeEntry* entry = &named->entry;
  if (entry->bare) {
    return fail(ErrorCode::bad_request,
                shown + " is the bare repository itself, which has no working tree to make active.");
  }
  if (!named->present) {
    return fail(ErrorCode::path_missing,
                "The worktree " + shown + " is gone (its folder is missing), so it cannot be made active.");
  }

  // Asking for the worktree that is already active reloads nothing, but seq is raised under the
  // write slot so this snapshot orders after every earlier one.
  if (repo::paths_equal(repo->worktree(), wanted)) {
    // Nothing changes, but the reply is newer than every snapshot the page holds.
    const bool loading = repo->is_loading().has_value();
    const repo::Snapshot snapshot = repo->write_slot([&](repo::Slot& slot) {
      ++slot.seq;
      return slot.snapshot(repo->identity(), loading);
    });
    return encode_reply([&] { return snapshot.serialize(); });
  }

  // The worktree is remembered as active only after activate_worktree has succeeded.
  auto snapshot = repo::activate_worktree(*manager, repo, wanted, /*force_publish=*/true);
  if (!snapshot) return fail(std::move(snapshot.error()));
  (*manager)->remember_active(*repo, wanted);
  return encode_reply([&] { return snapshot->serialize(); });
}

Result<json> fetch(const CorePtr& core, const dto::RepoArgs& args) {
  auto manager = core->repos();
  if (!manager) return fail(std::move(manager.error()));
  // check_open makes a repository id that is not open fail at once, before any background task is
  // started.
  auto open = (*manager)->check_open(args.repo_id);
  if (!open) return fail(std::move(open.error()));
  // The reply does not wait: the outcome arrives in the repository's snapshots.
  (*manager)->spawn_background([manager = *manager, id = args.repo_id] {
    repo::fetch_entry_task(manager, id, /*scheduled=*/false);
  });
  return json(nullptr);
}

Result<json> set_window_focused(const CorePtr& core, const dto::FocusArgs& args) {
  // When the manager cannot be had, the focus change is dropped, and the reply is null either way.
  if (auto manager = core->repos()) (*manager)->set_window_focused(args.focused);
  return json(nullptr);
}

}  // namespace vyn::dispatch
