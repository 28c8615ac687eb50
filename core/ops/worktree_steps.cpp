// The git steps of adding, removing and pruning worktrees.
#include <sys/stat.h>

#include <algorithm>

#include "core/ops/danger.h"
#include "core/ops/explain.h"
#include "core/ops/file_list.h"
#include "core/ops/worktree.h"
#include "core/ops/worktree_danger.h"
#include "core/repo/paths.h"
#include "core/repo/repo.h"
#include "core/utf8.h"

namespace vyn::ops::worktree {
namespace {

namespace fs = std::filesystem;

// stat follows symlinks, so a dangling link counts as absent.
bool exists_following(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool is_folder(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string switch_note(const OpContext& ctx) {
  return " The main worktree, " + repo::path_string(ctx.root) + ", is active now.";
}

// Uses the context's callback when set. Otherwise it only sets the repo's worktree, or does
// nothing without a repo.
Result<void> activate_main(const OpContext& ctx) {
  if (ctx.activate_main) return ctx.activate_main();
  if (ctx.repo) ctx.repo->set_worktree(repo::path_string(ctx.root));
  return {};
}

}  // namespace

// The switch away from an active worktree happens before the check and the removal. Every later
// result therefore carries the note that the main worktree is active, including a failure or a
// 'changed since you confirmed' refusal.
StepResult remove_worktree(const std::string& path, bool delete_branch, const OpContext& ctx,
                           const std::vector<dto::Danger>& dangers) {
  auto found = find_worktree(ctx, path);
  if (!found) return fail(std::move(found.error()));
  if (!found->entry) {
    return Failed{"Nothing was removed: " + path + " is no longer a worktree of this repository.",
                  std::nullopt, {}};
  }
  const WorktreeEntry entry = *found->entry;

  const bool was_active = repo::paths_equal(ctx.active_worktree(), entry.path);
  if (was_active) {
    if (auto switched = activate_main(ctx); !switched) return fail(std::move(switched.error()));
  }
  const std::string note = was_active ? switch_note(ctx) : "";

  // work_danger yields at most one of these kinds, and that one carries the token to check.
  const auto confirmed = std::find_if(dangers.begin(), dangers.end(), [](const dto::Danger& d) {
    return d.kind == dto::DangerKind::remove_worktree_with_work ||
           d.kind == dto::DangerKind::remove_worktree_ignored_files;
  });

  auto work = read_status(ctx, entry.path);
  if (!work) return fail(std::move(work.error()));
  // A confirmed danger without a token is not compared. With no confirmed danger the fresh read
  // only feeds the force decision.
  if (confirmed != dangers.end() && confirmed->token) {
    const auto token = token_hashes(*confirmed->token);
    if (!token || token->first != danger::hex16(work->changed_hash) ||
        token->second != danger::hex16(work->ignored_hash)) {
      return Failed{"It changed since you confirmed; nothing was removed." + note, std::nullopt, {}};
    }
  }
  // --force is added only for a confirmed work danger while git still lists changed or untracked
  // files. Ignored-only removals run without it.
  const bool force = confirmed != dangers.end() &&
                     confirmed->kind == dto::DangerKind::remove_worktree_with_work &&
                     (!work->changed.empty() || !work->untracked.empty());

  std::vector<std::string> args = {"worktree", "remove"};
  if (force) args.push_back("--force");
  args.push_back("--");
  args.push_back(entry.path);
  auto removed = ctx.write(args);
  if (!removed) return fail(std::move(removed.error()));
  if (removed->code != 0) {
    const std::string text = explain::output_text(*removed);
    StepOutcome outcome = explain::explain(args, *removed);
    auto* failed = std::get_if<Failed>(&outcome);
    if (!failed) return outcome;
    // git's submodule refusal is replaced by instructions; every other failure keeps the
    // explanation's message.
    if (text.find("containing submodules cannot be moved or removed") != std::string::npos) {
      failed->message =
          "git does not remove a worktree that contains submodules, even a clean one (git's "
          "message is below), so nothing was removed. Deinitialize them there first (git "
          "submodule deinit --all), then remove the worktree again.";
    }
    failed->message += note;
    return outcome;
  }

  const std::string message = "Removed the worktree at " + entry.path + "." + note;
  // The removal succeeded; what follows only concerns the branch.
  if (!delete_branch || !entry.branch) return Done{message};
  const std::string& b = *entry.branch;
  // A branch checked out in another worktree is kept, with a hint to make that worktree active.
  if (auto other = holder(found->list, entry.path, b)) {
    return DoneWithDetail{message + " Branch “" + b + "” was not deleted: it is checked out in "
                              "the worktree at " + other->path + " too.",
                          std::nullopt, {dto::OpHint{dto::OpHint::MakeActive{other->path}}}};
  }
  const bool unmerged_confirmed = std::any_of(dangers.begin(), dangers.end(), [](const auto& d) {
    return d.kind == dto::DangerKind::delete_unmerged_branch_with_worktree;
  });
  // -D only after the unmerged-branch danger was confirmed. Otherwise -d lets git refuse an
  // unmerged branch.
  const std::vector<std::string> branch_args = {"branch", unmerged_confirmed ? "-D" : "-d", "--", b};
  auto deleted = ctx.write(branch_args);
  if (!deleted) return fail(std::move(deleted.error()));
  if (deleted->code == 0) return Done{message + " Deleted branch " + b + "."};
  StepOutcome outcome = explain::explain(branch_args, *deleted);
  // The worktree is already gone, so a failed deletion becomes done-with-detail and keeps git's
  // explanation and hints.
  if (auto* failed = std::get_if<Failed>(&outcome)) {
    return DoneWithDetail{message + " Branch “" + b + "” was not deleted: " + failed->message,
                          std::move(failed->detail), std::move(failed->hints)};
  }
  return outcome;
}

}  // namespace vyn::ops::worktree

namespace vyn::ops {

using worktree::WorktreeEntry;

StepResult run_worktree_add(const std::string& path, const dto::WorktreeBranch& branch,
                            const OpContext& ctx) {
  namespace fs = std::filesystem;
  // Whether the target existed is noted before git runs, so a folder a failed run creates can be
  // reported.
  const fs::path target = worktree::resolve(ctx.root, fs::path(path));
  const std::string target_text = utf8::lossy(target.native());
  const bool existed = worktree::exists_following(target);

  std::vector<std::string> args = {"worktree", "add"};
  std::string where;
  // '--' keeps a path starting with '-' from being read as an option. The branch name, the -b
  // start point or the detached commit follows the path.
  if (const auto* existing = std::get_if<dto::WorktreeBranch::Existing>(&branch.form)) {
    args.insert(args.end(), {"--", target_text, existing->existing});
    where = "on branch " + existing->existing;
  } else if (const auto* create = std::get_if<dto::WorktreeBranch::Create>(&branch.form)) {
    args.insert(args.end(), {"-b", create->create, "--", target_text, create->at});
    where = "on a new branch " + create->create + ", at " + short_hash(create->at);
  } else {
    const auto& detach = std::get<dto::WorktreeBranch::Detach>(branch.form);
    args.insert(args.end(), {"--detach", "--", target_text, detach.detach});
    where = "at " + short_hash(detach.detach) + ", detached (no branch checked out)";
  }
  auto out = ctx.write(args);
  if (!out) return fail(std::move(out.error()));
  // Computed after git runs, so the message names the canonical path of the folder git created.
  const std::string real = repo::path_string(worktree::real(target));
  if (out->code == 0) return Done{"Created a worktree at " + real + ", " + where + "."};

  StepOutcome outcome = explain::explain(args, *out);
  auto* failed = std::get_if<Failed>(&outcome);
  if (!failed) return outcome;
  // A target that is now listed means git made the worktree and then failed. A failing list read
  // skips this check.
  if (auto list = worktree::list_worktrees(ctx)) {
    const fs::path real_target = worktree::real(target);
    for (const auto& entry : *list) {
      if (repo::paths_equal(entry.path, real_target)) {
        return Failed{"The worktree at " + real +
                          " was created, but git reported a failure after making it (a hook that "
                          "failed, most likely; git's output is below).",
                      std::move(failed->detail), std::move(failed->hints)};
      }
    }
  }
  // Reported only for a folder that did not exist before this run.
  if (!existed && worktree::exists_following(target)) {
    failed->message += " git left the folder " + real + " behind; vyn has not deleted it.";
  }
  return outcome;
}

StepResult run_worktree_remove(const std::string& path, bool delete_branch, const OpContext& ctx,
                               const std::vector<dto::Danger>& dangers) {
  return worktree::remove_worktree(path, delete_branch, ctx, dangers);
}

// Entries are compared before and after by exact path to name what prune forgot. Locked entries
// whose folders are missing remain in the list and are counted for the note.
StepResult run_worktree_prune(const OpContext& ctx) {
  auto before = worktree::list_worktrees(ctx);
  if (!before) return fail(std::move(before.error()));
  const std::vector<std::string> args = {"worktree", "prune"};
  auto out = ctx.write(args);
  if (!out) return fail(std::move(out.error()));
  if (out->code != 0) return explain::explain(args, *out);
  auto after = worktree::list_worktrees(ctx);
  if (!after) return fail(std::move(after.error()));

  std::vector<std::string> gone;
  for (const auto& entry : *before) {
    const bool kept = std::any_of(after->begin(), after->end(),
                                  [&](const WorktreeEntry& e) { return e.path == entry.path; });
    if (!kept) gone.push_back(entry.path);
  }
  std::string message =
      gone.empty() ? "Nothing to prune: every worktree git lists has its folder."
                   : "Pruned " +
                         worktree::count(gone.size(), "stale worktree entry",
                                         "stale worktree entries") +
                         ", whose folders were gone: " + explain::file_list(gone) + ".";
  const auto locked = std::count_if(after->begin(), after->end(), [](const WorktreeEntry& e) {
    // is_folder follows symlinks; the main worktree is never counted.
    return e.locked && !e.is_main && !worktree::is_folder(e.path);
  });
  if (locked > 0) {
    message += " " +
               worktree::count(static_cast<std::uint64_t>(locked), "missing worktree is",
                               "missing worktrees are") +
               " locked, so git keeps " + (locked == 1 ? "it" : "them") + ".";
  }
  return Done{std::move(message)};
}

}  // namespace vyn::ops
