// The git steps of the kinds that change history on the current branch or move HEAD, and of the
// local tags.
#include <algorithm>

#include "core/ops/explain.h"
#include "core/ops/local.h"
#include "core/ops/network.h"
#include "core/ops/progress_collector.h"
#include "core/text.h"

namespace vyn::ops {
namespace {

using git::progress::InProgressKind;
using local::Judged;
using local::Ran;


// The push hint after a merge that moved branch `into`: to its upstream's remote when the
// upstream is the same branch there, or to the only remote when it has none.
Result<std::optional<dto::OpHint>> push_hint(const OpContext& ctx, const std::string& into) {
  // The upstream is read for branch `into`. With no upstream, a hint is given only when exactly
  // one remote exists; with none or several remotes there is no hint.
  auto upstream = network::read_upstreams(ctx, into);
  if (!upstream) return fail(std::move(upstream.error()));
  if (!*upstream) {
    auto remotes = network::read_remotes(ctx);
    if (!remotes) return fail(std::move(remotes.error()));
    if (remotes->size() != 1) return std::nullopt;
    return dto::OpHint{dto::OpHint::Push{into, remotes->front()}};
  }
  const auto& u = **upstream;
  // A remote of "." is the local repository itself. The hint is given only when the upstream is
  // the same branch on a remote: main tracking origin's refs/heads/main gives Push{main, origin},
  // while main tracking dev gives none.
  if (u.remote != "." && u.merge_ref == "refs/heads/" + into) {
    return dto::OpHint{dto::OpHint::Push{into, u.remote}};
  }
  return std::nullopt;
}

}  // namespace

StepResult run_merge(const dto::MergeTarget& target, bool no_ff, bool squash, bool no_commit,
                     const OpContext& ctx) {
  const bool is_commit = target.kind == dto::TargetKind::commit;
  // Branch and remote targets become full refs; a commit target stays the hash.
  const std::string rev = target.kind == dto::TargetKind::branch ? "refs/heads/" + target.name
                          : target.kind == dto::TargetKind::remote
                              ? "refs/remotes/" + target.name
                              : target.name;
  const std::string display = is_commit ? short_hash(target.name) : target.name;
  std::string revision = rev;
  if (!is_commit) {
    // The short name when it cannot be taken for another ref; the full ref otherwise.
    auto full = ctx.read({"rev-parse", "--symbolic-full-name", "--verify", "--quiet", target.name});
    if (!full) return fail(std::move(full.error()));
    // The short name is passed only when git resolves it to this very ref. When another ref of the
    // same short name would win, the full ref is passed.
    if (full->code == 0 && text::trim(full->text()) == rev) revision = target.name;
  }

  std::vector<std::string> args = {"merge", "--no-edit"};
  // --no-commit brings --no-ff because a fast-forward would move the branch without stopping for a
  // commit. --squash never gets --no-ff, since git refuses to combine them.
  args.push_back((no_ff || no_commit) && !squash ? "--no-ff" : "--ff");
  if (squash) args.push_back("--squash");
  if (no_commit) args.push_back("--no-commit");
  // --end-of-options keeps a revision that starts with '-' from being read as an option.
  args.push_back("--end-of-options");
  args.push_back(revision);

  auto branch = local::current_branch(ctx);
  if (!branch) return fail(std::move(branch.error()));
  const std::string into = branch->value_or("detached HEAD");
  auto before = local::head_commit(ctx);
  if (!before) return fail(std::move(before.error()));
  bool unmerged_before = false;
  // Conflicts are counted before a squash only, so that after a failure the code can tell
  // conflicts this squash made from ones that were already there.
  if (squash) {
    auto unmerged = progress::unmerged_paths(ctx);
    if (!unmerged) return fail(std::move(unmerged.error()));
    unmerged_before = !unmerged->empty();
  }

  auto judged = local::judge_stop(args, ctx, false);
  if (!judged) return fail(std::move(judged.error()));
  // The incoming commit is recorded after every run, whether it succeeded, stopped or failed.
  if (auto noted = local::remember_incoming(ctx, display); !noted) {
    return fail(std::move(noted.error()));
  }

  if (auto* ran = std::get_if<Ran>(&*judged)) {
    // Exit 0 can still mean there was nothing to merge; that wording comes first, ahead of the
    // mode's message.
    if (auto nothing = explain::nothing_to_do(args, ran->output)) return Done{std::move(*nothing)};
    StepOutcome outcome;
    if (squash) {
      outcome = Done{"Squashed " + display + " into staged changes on " + into +
                     ": commit them to finish."};
    } else if (local::in_progress_kind(ctx) == InProgressKind::merge) {
      outcome = Done{"Merged " + display + " into " + into +
                     " without committing: the result is staged; commit it to finish the merge."};
    } else {
      const std::string message = "Merged " + display + " into " + into + ".";
      std::optional<dto::OpHint> hint;
      // The push hint needs a branch and a HEAD that moved. A detached HEAD or an unchanged commit
      // gets no hint.
      if (*branch) {
        auto after = local::head_commit(ctx);
        if (!after) return fail(std::move(after.error()));
        if (*after != *before) {
          auto found = push_hint(ctx, **branch);
          if (!found) return fail(std::move(found.error()));
          hint = std::move(*found);
        }
      }
      if (hint) {
        outcome = DoneWithDetail{message, std::nullopt, {std::move(*hint)}};
      } else {
        outcome = Done{message};
      }
    }
    return local::autostash_note(std::move(outcome), ran->output);
  }

  StepOutcome outcome = std::get<StepOutcome>(std::move(*judged));
  // The reset runs only for a squash that failed and left new unmerged entries. If the reset fails
  // too, its own explanation replaces the squash's. Otherwise git's detail and hints are kept
  // under the new sentence.
  if (squash && !unmerged_before && std::holds_alternative<Failed>(outcome)) {
    auto unmerged = progress::unmerged_paths(ctx);
    if (!unmerged) return fail(std::move(unmerged.error()));
    if (!unmerged->empty()) {
      // A squash leaves no merge in progress to continue: put everything back instead.
      const std::vector<std::string> reset = {"reset", "--merge"};
      auto out = ctx.write(reset);
      if (!out) return fail(std::move(out.error()));
      if (out->code != 0) return explain::explain(reset, *out);
      auto& failed = std::get<Failed>(outcome);
      return Failed{"This squash merge has conflicts. A squash can't be continued here, so nothing "
                    "was changed. Merge normally, or squash in a terminal.",
                    std::move(failed.detail), std::move(failed.hints)};
    }
  }
  return outcome;
}

StepResult run_rebase(const std::string& onto, const OpContext& ctx) {
  auto branch = local::current_branch(ctx);
  if (!branch) return fail(std::move(branch.error()));
  if (!*branch) {
    auto head = local::head_commit(ctx);
    if (!head) return fail(std::move(head.error()));
    // A rebase needs a current branch. The detail names the detached commit, or "no commit" when
    // HEAD names none.
    return Failed{"No branch is checked out (HEAD is detached), so there is no current branch to "
                  "do this on. Check out a branch first.",
                  "HEAD is detached at " + (*head ? short_hash(**head) : "no commit") + ".\n",
                  {}};
  }
  std::string argument = onto;
  // A local branch is tried before a remote-tracking one of the same name. When neither names a
  // commit, `onto` is passed as given.
  for (const std::string prefix : {"refs/heads/", "refs/remotes/"}) {
    auto exists = local::commit_exists(ctx, prefix + onto);
    if (!exists) return fail(std::move(exists.error()));
    if (*exists) {
      argument = prefix + onto;
      break;
    }
  }
  const std::vector<std::string> args = {"rebase", argument};
  auto judged = local::judge_stop(args, ctx, false);
  if (!judged) return fail(std::move(judged.error()));
  if (auto noted = local::remember_incoming(ctx, onto); !noted) {
    return fail(std::move(noted.error()));
  }
  auto* ran = std::get_if<Ran>(&*judged);
  // A stop or a failure is returned as judged; only a run that exited 0 is worded here.
  if (!ran) return std::get<StepOutcome>(std::move(*judged));
  auto nothing = explain::nothing_to_do(args, ran->output);
  Done done{nothing ? std::move(*nothing) : "Rebased " + **branch + " onto " + onto + "."};
  return local::autostash_note(std::move(done), ran->output);
}

StepResult run_cherry_pick(const std::string& hash, std::optional<std::uint32_t> mainline,
                           bool no_commit, const OpContext& ctx) {
  std::vector<std::string> args = {"cherry-pick"};
  if (mainline) {
    args.push_back("-m");
    // -m takes the parent number that a merge commit is picked against.
    args.push_back(std::to_string(*mainline));
  }
  if (no_commit) args.push_back("--no-commit");
  args.push_back("--end-of-options");
  args.push_back(hash);
  auto branch = local::current_branch(ctx);
  if (!branch) return fail(std::move(branch.error()));
  // The branch is read before the run so the message names where the commit landed, or "detached
  // HEAD".
  const std::string into = branch->value_or("detached HEAD");
  auto judged = local::judge_stop(args, ctx, false);
  if (!judged) return fail(std::move(judged.error()));
  if (!std::holds_alternative<Ran>(*judged)) return std::get<StepOutcome>(std::move(*judged));
  if (no_commit) {
    return Done{"Applied the changes of " + short_hash(hash) + " to " + into +
                " without committing: they are staged."};
  }
  return Done{"Cherry-picked " + short_hash(hash) + " onto " + into + "."};
}

StepResult run_revert(const std::string& hash, std::optional<std::uint32_t> mainline,
                      const OpContext& ctx) {
  std::vector<std::string> args = {"revert", "--no-edit"};
  if (mainline) {
    args.push_back("-m");
    args.push_back(std::to_string(*mainline));
  }
  args.push_back("--end-of-options");
  args.push_back(hash);
  auto judged = local::judge_stop(args, ctx, false);
  if (!judged) return fail(std::move(judged.error()));
  if (!std::holds_alternative<Ran>(*judged)) return std::get<StepOutcome>(std::move(*judged));
  // --no-edit keeps the revert from opening an editor for its commit message, so the new commit
  // takes git's default message.
  return Done{"Reverted " + short_hash(hash) + ": a new commit undoes its changes."};
}

StepResult run_reset(const std::string& hash, dto::ResetMode mode, const OpContext& ctx) {
  auto branch = local::current_branch(ctx);
  if (!branch) return fail(std::move(branch.error()));
  // A detached HEAD is named "HEAD" in the message.
  const std::string name = branch->value_or("HEAD");
  std::string flag, phrase;
  switch (mode) {
    case dto::ResetMode::soft:
      flag = "--soft";
      phrase = "the changes since are staged";
      break;
    case dto::ResetMode::mixed:
      flag = "--mixed";
      phrase = "the changes since are in the working tree, unstaged";
      break;
    case dto::ResetMode::hard:
      flag = "--hard";
      phrase = "uncommitted changes were discarded";
      break;
  }
  // No "--end-of-options": git 2.39's reset refuses it after an option. The hash cannot be read
  // as an option anyway: preparation accepts only hexadecimal digits.
  return local::run_step(local::LocalStep{
      "Reset " + name + " to " + short_hash(hash) + ": " + phrase + ".", ctx,
      {"reset", flag, hash, "--"}});
}

StepResult run_create_tag(const std::string& name, const std::string& hash,
                          const std::optional<std::string>& message, const OpContext& ctx) {
  auto exists = ctx.read({"rev-parse", "--verify", "--quiet", "refs/tags/" + name});
  if (!exists) return fail(std::move(exists.error()));
  // The full tag ref is verified so an existing tag is refused with bad_name before git runs.
  if (exists->code == 0) {
    return fail(ErrorCode::bad_name, "A tag named “" + name + "” already exists.");
  }
  std::vector<std::string> args = {"tag"};
  if (message) {
    // Any message, even an empty one, makes an annotated tag; none makes a lightweight one.
    args.insert(args.end(), {"-a", "-m", *message});
  }
  // "--" keeps a tag name that starts with '-' from being read as an option.
  args.insert(args.end(), {"--", name, hash});
  return local::run_step(
      local::LocalStep{"Created tag " + name + " at " + short_hash(hash) + ".", ctx, args});
}

StepResult run_delete_tag(const std::string& name, const OpContext& ctx) {
  // Only the local tag is deleted; the remote is not touched.
  return local::run_step(
      local::LocalStep{"Deleted tag " + name + ".", ctx, {"tag", "-d", "--", name}});
}

}  // namespace vyn::ops
