// The local module: the shared reads of HEAD (its branch, its commit, whether a revision names a
// commit), the one-command step that local operations share, the judge that tells a stop on
// conflicts from a failure, and the git steps of checkout, the branch operations, merge, rebase,
// cherry-pick, revert, reset, local tags, and continue, abort and skip, one function per kind.
// Everything runs through the operation's runner on the body's thread, one git command at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/dto/danger.h"
#include "core/dto/op_parts.h"
#include "core/error.h"
#include "core/git/in_progress.h"
#include "core/ops/context.h"
#include "core/ops/outcome.h"

namespace vyn::ops::local {

// HEAD's commit; none when HEAD names no commit (an unborn branch).
Result<std::optional<std::string>> head_commit(const OpContext& ctx);
// The checked-out branch; none when HEAD is detached or not on refs/heads/.
Result<std::optional<std::string>> current_branch(const OpContext& ctx);
// Whether `revision` names a commit.
Result<bool> commit_exists(const OpContext& ctx, std::string_view revision);

// Refuses (bad_name) a new branch `name` that an existing branch would sit beside as a folder
// ("a" and "a/b" cannot both exist). git's checkout -b finds that out only after it has moved
// the index and the files, so the name is judged before anything runs.
Result<void> check_branch_room(const OpContext& ctx, std::string_view name);

// What keeps git from writing the working folder's index, for the commands that fail without
// saying why (git's stash): a lock file left beside the index (by a git at work, or one that
// crashed), or a folder git may not write in (a read-only file system). The sentence and a
// detail naming what is in the way; none when neither is so.
struct Blocked {
  std::string message;
  std::string detail;
};
Result<std::optional<Blocked>> index_blocked(const OpContext& ctx);

// One git command whose success has a fixed message.
struct LocalStep {
  std::string message;
  const OpContext& ctx;
  std::vector<std::string> args;
};

// Runs the step as a write: done with its message on exit 0, else git's failure explained.
StepResult run_step(const LocalStep& step);

// What git has in progress in the working folder; none also when its state cannot be read.
std::optional<git::progress::InProgressKind> in_progress_kind(const OpContext& ctx);

// A run that exited 0, handed back for the caller to word.
struct Ran {
  git::GitOutput output;
};
using Judged = std::variant<Ran, StepOutcome>;

// Runs a merge, rebase, cherry-pick, revert or pull as a write (streamed with progress when
// `progress`). A failure that leaves git with an operation in progress it did not have before
// is a stop: "stopped" when the index holds unmerged entries, else failed with the
// without-conflicts wording. An emptied cherry-pick is ended with --quit.
Result<Judged> judge_stop(const std::vector<std::string>& args, const OpContext& ctx,
                          bool progress);

// Records what is being merged or rebased (the commit git applies, and `name`) for the banner.
Result<void> remember_incoming(const OpContext& ctx, std::string_view name);

// "The {kind} stopped on conflicts. Resolve them, then continue the {kind}, or abort it."
std::string stopped_message(git::progress::InProgressKind kind);
// The wording of a stop that left no conflicts.
std::string stopped_without_conflicts(git::progress::InProgressKind kind);
// A done outcome whose run could not put back git's own autostash says so.
StepOutcome autostash_note(StepOutcome outcome, const git::GitOutput& output);

}  // namespace vyn::ops::local

namespace vyn::ops {

StepResult run_checkout_branch(const std::string& branch, bool fast_forward, const OpContext& ctx);
StepResult run_checkout_remote(const std::string& remote_branch, const std::string& local_name,
                               const OpContext& ctx);
StepResult run_checkout_commit(const std::string& hash, const OpContext& ctx);
StepResult run_create_branch(const std::string& name, const std::string& at, bool checkout,
                             const OpContext& ctx);
StepResult run_rename_branch(const std::string& branch, const std::string& new_name,
                             const OpContext& ctx);
// Deletes with -D only when the user confirmed losing the branch's unmerged commits.
StepResult run_delete_branch(const std::string& branch, const OpContext& ctx,
                             const std::vector<dto::Danger>& dangers);

StepResult run_merge(const dto::MergeTarget& target, bool no_ff, bool squash, bool no_commit,
                     const OpContext& ctx);
StepResult run_rebase(const std::string& onto, const OpContext& ctx);
StepResult run_cherry_pick(const std::string& hash, std::optional<std::uint32_t> mainline,
                           bool no_commit, const OpContext& ctx);
StepResult run_revert(const std::string& hash, std::optional<std::uint32_t> mainline,
                      const OpContext& ctx);
StepResult run_reset(const std::string& hash, dto::ResetMode mode, const OpContext& ctx);
StepResult run_create_tag(const std::string& name, const std::string& hash,
                          const std::optional<std::string>& message, const OpContext& ctx);
// The local tag only; with a remote the network module's step runs.
StepResult run_delete_tag(const std::string& name, const OpContext& ctx);

// Going on with, giving up, or skipping a commit of the merge, rebase, cherry-pick or revert
// that git has in progress.
StepResult run_continue(const OpContext& ctx);
StepResult run_abort(const OpContext& ctx);
StepResult run_skip(const OpContext& ctx);

}  // namespace vyn::ops
