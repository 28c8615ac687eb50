/*
 * Turns an operation request into a PreparedOp without touching the repository, and answers the
 * operation body's read-only questions about a request. prepare() visits the request body and
 * overload resolution picks the matching prepare_kind. That overload runs its checks in order
 * through VYN_TRY, which returns the first failure unchanged, then pairs a title function with a
 * run closure. The title is either fixed now or built later from the checked-out branch and what
 * git has in progress. The run closure holds copies of the request fields it needs and forwards
 * them, with the OpContext, to the kind's run_* function, so it does not depend on the request
 * outliving it.
 */
#include "core/ops/prepare.h"

#include <algorithm>
#include <type_traits>

#include "core/git/names.h"
#include "core/ops/commit.h"
#include "core/ops/local.h"
#include "core/ops/network.h"
#include "core/ops/stash.h"
#include "core/ops/worktree.h"
#include "core/text.h"

namespace vyn::ops {
namespace {

using R = dto::OpRequest;

// The early exits of the checks: each gives back the first failure.
#define VYN_TRY(expr)                                   \
  do {                                                  \
    if (auto vyn_try_ = (expr); !vyn_try_) {            \
      return std::unexpected(std::move(vyn_try_.error())); \
    }                                                   \
  } while (false)

// Delegates to git::names::check_ref_name; the kind word ("branch", "tag") only shapes the error
// message.
Result<void> check_name(std::string_view kind, std::string_view name) {
  return git::names::check_ref_name(kind, name);
}

// Refuses a blank path and a path containing a NUL byte; the error shows the path through
// text::quoted_prefix rather than whole.
Result<void> check_folder_path(std::string_view path) {
  if (text::is_blank(path) || path.find('\0') != std::string_view::npos) {
    return fail(ErrorCode::bad_request, "“" + text::quoted_prefix(path) + "” is not a folder path.");
  }
  return {};
}

// With nothing in progress the title is the bare verb; otherwise it is the verb, " the ", then
// git::progress::kind_name of what git has in progress.
std::string in_progress_title(std::string_view verb, const TitleContext& ctx) {
  if (!ctx.in_progress) return std::string(verb);
  return std::string(verb) + " the " + std::string(git::progress::kind_name(*ctx.in_progress));
}

PreparedOp make(TitleFn title, RunFn run) { return PreparedOp{std::move(title), std::move(run)}; }

// The branch is only checked not to look like an option, not for full ref-name validity, and the
// confirmed dangers are ignored here.
Result<PreparedOp> prepare_kind(const R::CheckoutBranch& b) {
  VYN_TRY(check_not_option(b.branch, "branch"));
  return make(fixed_title("Check out " + b.branch),
              [branch = b.branch, ff = b.fast_forward](const OpContext& ctx,
                                                      std::vector<dto::Danger>) {
                return run_checkout_branch(branch, ff, ctx);
              });
}

// The remote branch only must not look like an option, while the local name must pass the full
// ref-name check.
Result<PreparedOp> prepare_kind(const R::CheckoutRemote& b) {
  VYN_TRY(check_not_option(b.remote_branch, "remote branch"));
  VYN_TRY(check_name("branch", b.local_name));
  return make(fixed_title("Check out " + b.remote_branch + " as " + b.local_name),
              [remote = b.remote_branch, local = b.local_name](const OpContext& ctx,
                                                              std::vector<dto::Danger>) {
                return run_checkout_remote(remote, local, ctx);
              });
}

// The title shortens the hash with short_hash, but the closure keeps the full hash for git.
Result<PreparedOp> prepare_kind(const R::CheckoutCommit& b) {
  VYN_TRY(check_full_hash(b.hash));
  return make(fixed_title("Check out " + short_hash(b.hash)),
              [hash = b.hash](const OpContext& ctx, std::vector<dto::Danger>) {
                return run_checkout_commit(hash, ctx);
              });
}

// The title depends on checkout: with b.name "topic" it is either "Create and check out branch
// topic" or "Create branch topic".
Result<PreparedOp> prepare_kind(const R::CreateBranch& b) {
  VYN_TRY(check_name("branch", b.name));
  VYN_TRY(check_full_hash(b.at));
  return make(fixed_title((b.checkout ? "Create and check out branch " : "Create branch ") + b.name),
              [name = b.name, at = b.at, checkout = b.checkout](const OpContext& ctx,
                                                               std::vector<dto::Danger>) {
                return run_create_branch(name, at, checkout, ctx);
              });
}

Result<PreparedOp> prepare_kind(const R::RenameBranch& b) {
  VYN_TRY(check_not_option(b.branch, "branch"));
  VYN_TRY(check_name("branch", b.new_name));
  return make(fixed_title("Rename branch " + b.branch + " to " + b.new_name),
              [branch = b.branch, new_name = b.new_name](const OpContext& ctx,
                                                        std::vector<dto::Danger>) {
                return run_rename_branch(branch, new_name, ctx);
              });
}

// Unlike most kinds, the closure forwards the confirmed dangers to run_delete_branch.
Result<PreparedOp> prepare_kind(const R::DeleteBranch& b) {
  VYN_TRY(check_not_option(b.branch, "branch"));
  return make(fixed_title("Delete branch " + b.branch),
              [branch = b.branch](const OpContext& ctx, std::vector<dto::Danger> dangers) {
                return run_delete_branch(branch, ctx, dangers);
              });
}

// A commit target must be a full hash and a branch target must not look like an option. The title
// is made at run time from ctx.current: merging branch "feature" while "main" is checked out gives
// "Merge feature into main", or "Merge feature into HEAD" when HEAD was not read yet. The closure
// captures the whole target, kind and unshortened name, not the display string.
Result<PreparedOp> prepare_kind(const R::Merge& b) {
  if (b.target.kind == dto::TargetKind::commit) {
    VYN_TRY(check_full_hash(b.target.name));
  } else {
    VYN_TRY(check_not_option(b.target.name, "branch"));
  }
  const std::string target =
      b.target.kind == dto::TargetKind::commit ? short_hash(b.target.name) : b.target.name;
  return make([target](const TitleContext& ctx) { return "Merge " + target + " into " + ctx.current; },
              [target = b.target, no_ff = b.no_ff, squash = b.squash, no_commit = b.no_commit](
                  const OpContext& ctx, std::vector<dto::Danger>) {
                return run_merge(target, no_ff, squash, no_commit, ctx);
              });
}

// The title is made at run time: with "main" checked out and onto "develop" it reads "Rebase main
// onto develop".
Result<PreparedOp> prepare_kind(const R::Rebase& b) {
  VYN_TRY(check_not_option(b.onto, "branch"));
  return make([onto = b.onto](const TitleContext& ctx) {
    return "Rebase " + ctx.current + " onto " + onto;
  }, [onto = b.onto](const OpContext& ctx, std::vector<dto::Danger>) { return run_rebase(onto, ctx); });
}

// Besides the full hash, an optional parent number 0 is refused before anything runs.
Result<PreparedOp> prepare_kind(const R::CherryPick& b) {
  VYN_TRY(check_full_hash(b.hash));
  VYN_TRY(check_mainline(b.mainline));
  return make(fixed_title("Cherry-pick " + short_hash(b.hash)), [hash = b.hash, mainline = b.mainline, no_commit = b.no_commit](
                  const OpContext& ctx, std::vector<dto::Danger>) {
                return run_cherry_pick(hash, mainline, no_commit, ctx);
              });
}

Result<PreparedOp> prepare_kind(const R::Revert& b) {
  VYN_TRY(check_full_hash(b.hash));
  VYN_TRY(check_mainline(b.mainline));
  return make(fixed_title("Revert " + short_hash(b.hash)), [hash = b.hash, mainline = b.mainline](const OpContext& ctx, std::vector<dto::Danger>) {
                return run_revert(hash, mainline, ctx);
              });
}

// The short hash and the mode's name are turned into strings now, so the title closure only joins
// them with ctx.current.
Result<PreparedOp> prepare_kind(const R::Reset& b) {
  VYN_TRY(check_full_hash(b.hash));
  return make([h8 = short_hash(b.hash), mode = std::string(dto::name_of(b.mode))](
                  const TitleContext& ctx) {
    return "Reset " + ctx.current + " to " + h8 + " (" + mode + ")";
  }, [hash = b.hash, mode = b.mode](const OpContext& ctx, std::vector<dto::Danger>) {
    return run_reset(hash, mode, ctx);
  });
}

// An absent message is allowed, while a message that is present but blank is refused with
// bad_request.
Result<PreparedOp> prepare_kind(const R::CreateTag& b) {
  VYN_TRY(check_name("tag", b.name));
  VYN_TRY(check_full_hash(b.hash));
  if (b.message && text::is_blank(*b.message)) {
    return fail(ErrorCode::bad_request, "An annotated tag needs a message.");
  }
  return make(fixed_title("Create tag " + b.name), [name = b.name, hash = b.hash, message = b.message](const OpContext& ctx,
                                                                        std::vector<dto::Danger>) {
                return run_create_tag(name, hash, message, ctx);
              });
}

// Deleting only locally asks merely that the name not look like an option; deleting on a remote as
// well needs a name passing the full ref-name check and a remote that is not option-like.
Result<PreparedOp> prepare_kind(const R::DeleteTag& b) {
  if (!b.remote) {
    VYN_TRY(check_not_option(b.name, "tag"));
    return make(fixed_title("Delete tag " + b.name),
                [name = b.name](const OpContext& ctx, std::vector<dto::Danger>) { return run_delete_tag(name, ctx); });
  }
  VYN_TRY(check_name("tag", b.name));
  VYN_TRY(check_not_option(*b.remote, "remote"));
  return make(fixed_title("Delete tag " + b.name + " here and on " + *b.remote),
              [name = b.name, remote = *b.remote](const OpContext& ctx, std::vector<dto::Danger>) {
                return run_delete_tag_remote(name, remote, ctx);
              });
}

// Both the tag name and the remote are checked; dangers are ignored by the closure.
Result<PreparedOp> prepare_kind(const R::PushTag& b) {
  VYN_TRY(check_name("tag", b.name));
  VYN_TRY(check_not_option(b.remote, "remote"));
  return make(fixed_title("Push tag " + b.name + " to " + b.remote), [name = b.name, remote = b.remote](const OpContext& ctx, std::vector<dto::Danger>) {
                return run_push_tag(name, remote, ctx);
              });
}

// The optional target branch is validated only when given. For branch "main" and remote "origin",
// `where` is "origin/main" without `to` and "origin/release" with `to` "release". With force set,
// the title becomes "Force push main to origin/release".
Result<PreparedOp> prepare_kind(const R::Push& b) {
  VYN_TRY(check_name("branch", b.branch));
  VYN_TRY(check_not_option(b.remote, "remote"));
  if (b.to) VYN_TRY(check_name("branch", *b.to));
  const std::string where = b.remote + "/" + b.to.value_or(b.branch);
  return make(fixed_title((b.force ? "Force push " : "Push ") + b.branch + " to " + where),
              [branch = b.branch, remote = b.remote, to = b.to, force = b.force](
                  const OpContext& ctx, std::vector<dto::Danger> dangers) {
                return run_push(branch, remote, to, force, ctx, dangers);
              });
}

// Only the branch is checked; the pull mode is copied into the closure as given.
Result<PreparedOp> prepare_kind(const R::Pull& b) {
  VYN_TRY(check_name("branch", b.branch));
  return make(fixed_title("Pull " + b.branch), [branch = b.branch, mode = b.mode](const OpContext& ctx, std::vector<dto::Danger>) {
                return run_pull(branch, mode, ctx);
              });
}

// The remote branch only must not look like an option; the new local name must be a valid branch
// name.
Result<PreparedOp> prepare_kind(const R::FetchIntoLocal& b) {
  VYN_TRY(check_not_option(b.remote_branch, "remote branch"));
  VYN_TRY(check_name("branch", b.local_name));
  return make(fixed_title("Fetch " + b.remote_branch + " into " + b.local_name),
              [remote_branch = b.remote_branch, local_name = b.local_name](
                  const OpContext& ctx, std::vector<dto::Danger>) {
                return run_fetch_into_local(remote_branch, local_name, ctx);
              });
}

// Checked remote first, then branch; the confirmed dangers reach run_delete_remote_branch.
Result<PreparedOp> prepare_kind(const R::DeleteRemoteBranch& b) {
  VYN_TRY(check_not_option(b.remote, "remote"));
  VYN_TRY(check_name("branch", b.branch));
  return make(fixed_title("Delete branch " + b.branch + " on " + b.remote),
              [remote = b.remote, branch = b.branch](const OpContext& ctx,
                                                      std::vector<dto::Danger> dangers) {
                return run_delete_remote_branch(remote, branch, ctx, dangers);
              });
}

// No checks at all: the optional message and the untracked flag are copied as they are, and only
// the flag changes the title.
Result<PreparedOp> prepare_kind(const R::StashSave& b) {
  return make(fixed_title(b.include_untracked ? "Stash changes and untracked files"
                                              : "Stash changes"),
              [message = b.message, untracked = b.include_untracked](const OpContext& ctx,
                                                                          std::vector<dto::Danger>) {
                return run_stash_save(message, untracked, ctx);
              });
}

// Stashes are named by their full commit hash, never by a stash index.
Result<PreparedOp> prepare_kind(const R::StashApply& b) {
  VYN_TRY(check_full_hash(b.stash));
  return make(fixed_title("Apply stash " + short_hash(b.stash)), [stash = b.stash](const OpContext& ctx, std::vector<dto::Danger>) {
                return run_stash_apply(stash, ctx);
              });
}

// Same full-hash rule as applying a stash; the title shows the short hash.
Result<PreparedOp> prepare_kind(const R::StashPop& b) {
  VYN_TRY(check_full_hash(b.stash));
  return make(fixed_title("Pop stash " + short_hash(b.stash)), [stash = b.stash](const OpContext& ctx, std::vector<dto::Danger>) {
                return run_stash_pop(stash, ctx);
              });
}

// Same full-hash rule; the closure gets only the hash.
Result<PreparedOp> prepare_kind(const R::StashDrop& b) {
  VYN_TRY(check_full_hash(b.stash));
  return make(fixed_title("Drop stash " + short_hash(b.stash)), [stash = b.stash](const OpContext& ctx, std::vector<dto::Danger>) {
                return run_stash_drop(stash, ctx);
              });
}

// The stash hash is checked before the new branch name, so a bad hash is the error reported when
// both are wrong.
Result<PreparedOp> prepare_kind(const R::StashBranch& b) {
  VYN_TRY(check_full_hash(b.stash));
  VYN_TRY(check_name("branch", b.name));
  return make(fixed_title("Create branch " + b.name + " from stash " + short_hash(b.stash)),
              [stash = b.stash, name = b.name](const OpContext& ctx, std::vector<dto::Danger>) {
                return run_stash_branch(stash, name, ctx);
              });
}

// No checks; the title waits for what git has in progress, for example "Continue" when nothing is.
Result<PreparedOp> prepare_kind(const R::Continue&) {
  return make([](const TitleContext& ctx) { return in_progress_title("Continue", ctx); },
              [](const OpContext& ctx, std::vector<dto::Danger>) { return run_continue(ctx); });
}

// Built like Continue; only the verb and the run function differ.
Result<PreparedOp> prepare_kind(const R::Abort&) {
  return make([](const TitleContext& ctx) { return in_progress_title("Abort", ctx); },
              [](const OpContext& ctx, std::vector<dto::Danger>) { return run_abort(ctx); });
}

// The title is "Skip" with nothing in progress, otherwise "Skip a commit of the " followed by the
// kind's name.
Result<PreparedOp> prepare_kind(const R::Skip& b) {
  VYN_TRY(check_full_hash(b.commit));
  return make([](const TitleContext& ctx) -> std::string {
    if (!ctx.in_progress) return "Skip";
    return "Skip a commit of the " + std::string(git::progress::kind_name(*ctx.in_progress));
  }, [](const OpContext& ctx, std::vector<dto::Danger>) { return run_skip(ctx); });
}

// The path is checked first, then the branch form chooses the rest. An existing branch only must
// not look like an option. A new branch needs a valid name and a full start hash. A detached
// worktree needs a full hash.
Result<PreparedOp> prepare_kind(const R::WorktreeAdd& b) {
  VYN_TRY(check_folder_path(b.path));
  if (const auto* existing = std::get_if<dto::WorktreeBranch::Existing>(&b.branch.form)) {
    VYN_TRY(check_not_option(existing->existing, "branch"));
  } else if (const auto* create = std::get_if<dto::WorktreeBranch::Create>(&b.branch.form)) {
    VYN_TRY(check_name("branch", create->create));
    VYN_TRY(check_full_hash(create->at));
  } else if (const auto* detach = std::get_if<dto::WorktreeBranch::Detach>(&b.branch.form)) {
    VYN_TRY(check_full_hash(detach->detach));
  }
  return make(fixed_title("Create worktree " + b.path), [path = b.path, branch = b.branch](const OpContext& ctx, std::vector<dto::Danger>) {
                return run_worktree_add(path, branch, ctx);
              });
}

// The title mentions the branch only when delete_branch is set; the confirmed dangers go to
// run_worktree_remove.
Result<PreparedOp> prepare_kind(const R::WorktreeRemove& b) {
  VYN_TRY(check_folder_path(b.path));
  return make(fixed_title(b.delete_branch ? "Remove worktree " + b.path + " and its branch"
                                          : "Remove worktree " + b.path),
              [path = b.path, delete_branch = b.delete_branch](const OpContext& ctx,
                                                                    std::vector<dto::Danger> dangers) {
                return run_worktree_remove(path, delete_branch, ctx, dangers);
              });
}

Result<PreparedOp> prepare_kind(const R::WorktreePrune&) {
  // No checks and a fixed title; the closure captures nothing.
  return make(fixed_title("Prune stale worktree entries"), [](const OpContext& ctx, std::vector<dto::Danger>) { return run_worktree_prune(ctx); });
}

// Path and message checks come from commit::check_request. The count is fixed now: one path gives
// "1 file", three give "3 files". With "main" checked out and push set, the title becomes "Commit
// 3 files on main and push".
Result<PreparedOp> prepare_kind(const R::Commit& b) {
  VYN_TRY(commit::check_request(b.paths, b.message));
  const std::string files =
      b.paths.size() == 1 ? "1 file" : std::to_string(b.paths.size()) + " files";
  return make([files, push = b.push](const TitleContext& ctx) {
    return "Commit " + files + " on " + ctx.current + (push ? " and push" : "");
  }, [paths = b.paths, message = b.message, push = b.push](const OpContext& ctx,
                                                                    std::vector<dto::Danger>) {
    return run_commit(paths, message, push, ctx);
  });
}

#undef VYN_TRY

// The kinds whose expected HEAD expected_head() marks as strict; every other kind with an expected
// HEAD compares non-strictly.
bool is_strict_kind(const R::Body& body) {
  return std::holds_alternative<R::Reset>(body) || std::holds_alternative<R::Continue>(body) ||
         std::holds_alternative<R::Abort>(body) || std::holds_alternative<R::Skip>(body) ||
         std::holds_alternative<R::Commit>(body);
}

}  // namespace

// Empty names are refused, as are names beginning with '-', the character command-line options
// start with.
Result<void> check_not_option(std::string_view name, std::string_view kind) {
  if (name.empty() || name.front() == '-') {
    return fail(ErrorCode::bad_request,
                "“" + text::quoted_prefix(name) + "” is not a " + std::string(kind) + ".");
  }
  return {};
}

// Only lower-case hex counts, so "ABC…" fails, and only 40 or 64 digits pass, the full SHA-1 and
// SHA-256 lengths. An abbreviated hash of 12 digits is refused.
Result<void> check_full_hash(std::string_view text) {
  const bool hex = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
  if (!hex || (text.size() != 40 && text.size() != 64)) {
    return fail(ErrorCode::bad_request,
                "“" + text::quoted_prefix(text) + "” is not a full commit hash.");
  }
  return {};
}

// An absent parent number passes and so does 1 or more; only an explicit 0 is refused.
Result<void> check_mainline(std::optional<std::uint32_t> mainline) {
  if (mainline && *mainline == 0) {
    return fail(ErrorCode::bad_request, "A merge's parents are numbered from 1.");
  }
  return {};
}

// The title is moved into the closure once and returned by copy on each call, whatever the
// context.
TitleFn fixed_title(std::string title) {
  return [title = std::move(title)](const TitleContext&) { return title; };
}

// A body alternative without a prepare_kind overload would not compile, so every request kind must
// have one here.
Result<PreparedOp> prepare(const dto::OpRequest& request) {
  return std::visit([](const auto& body) { return prepare_kind(body); }, request.body);
}

// A Pull yields its expected HEAD only when that head's branch is the pulled branch or the pulled
// branch is checked out now, and then never strictly. Other kinds with an expect_head member yield
// it, strict per is_strict_kind. Kinds without one yield none. The returned pointer points into
// `request`, so it is valid only while the request lives.
std::optional<ExpectedHead> expected_head(const dto::OpRequest& request,
                                          const std::optional<std::string>& current) {
  return std::visit(
      [&](const auto& body) -> std::optional<ExpectedHead> {
        using T = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<T, R::Pull>) {
          const bool ours = body.expect_head.branch == body.branch ||
                            (current && *current == body.branch);
          if (!ours) return std::nullopt;
          return ExpectedHead{&body.expect_head, false};
        } else if constexpr (requires { body.expect_head; }) {
          return ExpectedHead{&body.expect_head, is_strict_kind(request.body)};
        } else {
          return std::nullopt;
        }
      },
      request.body);
}

// Only these four kinds can write to a remote. DeleteTag passes on its optional remote, so a
// local-only tag deletion gives none.
std::optional<std::string> pushes_to(const dto::OpRequest& request) {
  if (const auto* b = std::get_if<R::DeleteTag>(&request.body)) return b->remote;
  if (const auto* b = std::get_if<R::PushTag>(&request.body)) return b->remote;
  if (const auto* b = std::get_if<R::Push>(&request.body)) return b->remote;
  if (const auto* b = std::get_if<R::DeleteRemoteBranch>(&request.body)) return b->remote;
  return std::nullopt;
}

// CreateBranch is blocked only when it also checks out, and Pull only when it pulls the
// checked-out branch. The listed kinds are always blocked, and all others are never blocked.
bool blocked_by_conflicts(const dto::OpRequest& request,
                          const std::optional<std::string>& current) {
  const auto& body = request.body;
  if (const auto* b = std::get_if<R::CreateBranch>(&body)) return b->checkout;
  if (const auto* b = std::get_if<R::Pull>(&body)) return current && *current == b->branch;
  return std::holds_alternative<R::CheckoutBranch>(body) ||
         std::holds_alternative<R::CheckoutRemote>(body) ||
         std::holds_alternative<R::CheckoutCommit>(body) ||
         std::holds_alternative<R::Merge>(body) || std::holds_alternative<R::Rebase>(body) ||
         std::holds_alternative<R::CherryPick>(body) ||
         std::holds_alternative<R::Revert>(body) ||
         std::holds_alternative<R::StashApply>(body) ||
         std::holds_alternative<R::StashPop>(body) ||
         std::holds_alternative<R::StashBranch>(body);
}

}  // namespace vyn::ops
