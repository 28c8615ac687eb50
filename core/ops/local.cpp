/*
 * Runs the local steps of checkout and of branch creation, renaming and deletion, plus the reads
 * they need. HEAD and revisions are read through ctx.read. Each command that changes something
 * goes through run_step as a ctx.write: on success it gives the step's fixed message, and on
 * failure explain::explain words the result. Before a branch is created, check_branch_room tests
 * the new name against existing branches. run_checkout_branch can follow a successful checkout
 * with a fast-forward to the branch's upstream.
 */
#include "core/ops/local.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/ops/explain.h"
#include "core/ops/lock_file.h"
#include "core/ops/network.h"
#include "core/text.h"
#include "core/utf8.h"

namespace vyn::ops::local {

Result<std::optional<std::string>> head_commit(const OpContext& ctx) {
  auto out = ctx.read({"rev-parse", "--verify", "--quiet", "HEAD^{commit}"});
  if (!out) return fail(std::move(out.error()));
  // With --verify --quiet, a HEAD that names no commit exits nonzero and becomes none. Only an
  // error from the runner itself is a failure.
  if (out->code != 0) return std::nullopt;
  return std::string(text::trim(out->text()));
}

Result<std::optional<std::string>> current_branch(const OpContext& ctx) {
  auto out = ctx.read({"symbolic-ref", "-q", "HEAD"});
  if (!out) return fail(std::move(out.error()));
  if (out->code != 0) return std::nullopt;
  const std::string text = out->text();
  const std::string_view ref = text::trim(text);
  // "refs/heads/" is 11 characters, so a ref of fewer than 12 characters has no branch name after
  // it. "refs/heads/main" gives "main".
  if (ref.size() < 12 || !ref.starts_with("refs/heads/")) return std::nullopt;
  return std::string(ref.substr(11));
}

Result<bool> commit_exists(const OpContext& ctx, std::string_view revision) {
  auto out = ctx.read({"rev-parse", "--verify", "--quiet", std::string(revision) + "^{commit}"});
  if (!out) return fail(std::move(out.error()));
  return out->code == 0;
}

Result<void> check_branch_room(const OpContext& ctx, std::string_view name) {
  // Every branch that could collide shares the name's first component.
  const std::string first(name.substr(0, name.find('/')));
  auto out = ctx.read({"for-each-ref", "--format=%(refname)", "refs/heads/" + first});
  if (!out) return fail(std::move(out.error()));
  if (out->code != 0) return {};  // the checkout itself will say what is wrong
  const std::string listed = out->text();
  for (std::string_view ref : text::lines(listed)) {
    if (!ref.starts_with("refs/heads/")) continue;
    ref.remove_prefix(11);
    // above: an existing branch is a folder of the new name (branch "a", name "a/b"). below: the
    // new name would be a folder of one (name "a", branch "a/b"). The '/' test keeps "ab" from
    // counting against "a", and an equal name is neither.
    const bool above = name.size() > ref.size() && name.starts_with(ref) && name[ref.size()] == '/';
    const bool below = ref.size() > name.size() && ref.starts_with(name) && ref[name.size()] == '/';
    if (above || below) {
      return fail(ErrorCode::bad_name, "\u201c" + std::string(name) +
                                           "\u201d can't be a branch name: the branch \u201c" +
                                           std::string(ref) + "\u201d is in the way.");
    }
  }
  return {};
}

Result<std::optional<Blocked>> index_blocked(const OpContext& ctx) {
  auto out = ctx.read({"rev-parse", "--git-path", "index"});
  if (!out) return fail(std::move(out.error()));
  std::string_view answer = out->out;
  // Only git's one trailing line feed is removed, not trimmed, so a path with edge spaces stays
  // whole. An absolute answer replaces ctx.cwd when joined.
  if (answer.ends_with('\n')) answer.remove_suffix(1);
  if (out->code != 0 || answer.empty()) return std::nullopt;
  const std::filesystem::path index = ctx.cwd / std::filesystem::path(std::string(answer));
  std::filesystem::path lock = index;
  lock += ".lock";
  struct stat st;
  // lstat does not follow links, so even a dangling link named index.lock counts as a held lock.
  if (::lstat(lock.c_str(), &st) == 0) {
    return Blocked{explain::lock_held(utf8::lossy(lock.native())),
                   "The lock file " + utf8::lossy(lock.native()) + " exists.\n"};
  }
  const std::filesystem::path folder = index.parent_path();
  // git makes its lock file in the folder that holds the index, so that folder must be writable.
  // errno is read right after access, before any other call can change it.
  if (::access(folder.c_str(), W_OK) != 0) {
    const std::string reason = std::error_code(errno, std::generic_category()).message();
    return Blocked{"git cannot write in " + utf8::lossy(folder.native()) +
                       ", where it keeps this worktree's index: " + reason + ".",
                   "access(" + utf8::lossy(folder.native()) + ", W_OK): " + reason + "\n"};
  }
  return std::nullopt;
}

// A runner error is a failure. Exit 0 is done with the fixed message. Any other exit goes to
// explain, which can still return done when git said there was nothing to do.
StepResult run_step(const LocalStep& step) {
  auto out = step.ctx.write(step.args);
  if (!out) return fail(std::move(out.error()));
  if (out->code == 0) return Done{step.message};
  return explain::explain(step.args, *out);
}

}  // namespace vyn::ops::local

namespace vyn::ops {

using local::LocalStep;
using local::run_step;

StepResult run_checkout_branch(const std::string& branch, bool fast_forward, const OpContext& ctx) {
  auto checked_out =
      run_step(LocalStep{"Checked out " + branch + ".", ctx, {"checkout", "--no-guess", branch, "--"}});
  if (!checked_out) return checked_out;
  const auto* done = std::get_if<Done>(&*checked_out);
  // The fast-forward is tried only after a plain Done. A checkout that ended otherwise is returned
  // as it is.
  if (!done || !fast_forward) return checked_out;
  const std::string m = done->message;

  auto upstream = network::read_upstreams(ctx, branch);
  if (!upstream) return fail(std::move(upstream.error()));
  if (!*upstream) {
    return Done{m + " It has no upstream branch, so there was nothing to fast-forward to."};
  }
  const std::string u = (*upstream)->short_name;
  // merge --ff-only exits 0 both when it moves HEAD and when there is nothing to take, so HEAD is
  // read before and after to tell the two apart.
  auto before = local::head_commit(ctx);
  if (!before) return fail(std::move(before.error()));
  const std::vector<std::string> args = {"merge", "--ff-only", "@{upstream}"};
  auto out = ctx.write(args);
  if (!out) return fail(std::move(out.error()));
  if (out->code == 0) {
    auto after = local::head_commit(ctx);
    if (!after) return fail(std::move(after.error()));
    if (*before == *after) return Done{m + " It is up to date with " + u + "."};
    return Done{m + " It was fast-forwarded to " + u + "."};
  }
  // The checkout itself succeeded, so a refused fast-forward still ends as done with detail. git's
  // "Not possible to fast-forward" means the branch has diverged. Otherwise explain's sentence is
  // used, with its trailing periods dropped so the joined sentence ends with one. When explain
  // judges the run done, the reason is "git refused".
  const std::string text = explain::output_text(*out);
  std::string reason;
  if (text.find("Not possible to fast-forward") != std::string::npos) {
    reason = branch + " has commits of its own that " + u + " does not have";
  } else if (auto explained = explain::explain(args, *out);
             std::holds_alternative<Failed>(explained)) {
    std::string_view message = std::get<Failed>(explained).message;
    while (!message.empty() && message.back() == '.') message.remove_suffix(1);
    reason = std::string(message);
  } else {
    reason = "git refused";
  }
  return DoneWithDetail{m + " It could not be fast-forwarded to " + u + ": " + reason + ".",
                        std::string(text::trim(text)), {}};
}

StepResult run_checkout_remote(const std::string& remote_branch, const std::string& local_name,
                               const OpContext& ctx) {
  // The name is judged before checkout -b runs, so a clash is refused before anything changes.
  if (auto room = local::check_branch_room(ctx, local_name); !room) {
    return fail(std::move(room.error()));
  }
  return run_step(LocalStep{
      "Checked out " + remote_branch + " as " + local_name + ", which tracks it.",
      ctx,
      {"checkout", "-b", local_name, "--track", "refs/remotes/" + remote_branch}});
}

StepResult run_checkout_commit(const std::string& hash, const OpContext& ctx) {
  return run_step(LocalStep{
      "Checked out " + short_hash(hash) + ": HEAD is detached (no branch is checked out).",
      ctx,
      // No "--end-of-options": git 2.39's checkout takes it for a second revision and refuses
      // every such checkout. The hash cannot be read as an option anyway: preparation accepts
      // only hexadecimal digits.
      {"checkout", "--detach", hash, "--"}});
}

StepResult run_create_branch(const std::string& name, const std::string& at, bool checkout,
                             const OpContext& ctx) {
  auto exists = ctx.read({"rev-parse", "--verify", "--quiet", "refs/heads/" + name});
  if (!exists) return fail(std::move(exists.error()));
  // The full ref is verified, so a tag or other ref with the same short name does not count as an
  // existing branch.
  if (exists->code == 0) {
    return fail(ErrorCode::bad_name, "A branch named “" + name + "” already exists.");
  }
  if (auto room = local::check_branch_room(ctx, name); !room) return fail(std::move(room.error()));
  if (checkout) {
    return run_step(LocalStep{"Created branch " + name + " and checked it out.", ctx,
                              {"checkout", "-b", name, at}});
  }
  // "--" keeps a name that starts with '-' from being read as an option.
  return run_step(LocalStep{"Created branch " + name + ".", ctx, {"branch", "--", name, at}});
}

StepResult run_rename_branch(const std::string& branch, const std::string& new_name,
                             const OpContext& ctx) {
  return run_step(LocalStep{"Renamed branch " + branch + " to " + new_name + ".", ctx,
                            {"branch", "-m", "--", branch, new_name}});
}

StepResult run_delete_branch(const std::string& branch, const OpContext& ctx,
                             const std::vector<dto::Danger>& dangers) {
  // Only a delete_unmerged_branch danger turns on -D. Without it, -d lets git refuse a branch that
  // is not merged.
  const bool confirmed_loss = std::any_of(dangers.begin(), dangers.end(), [](const auto& d) {
    return d.kind == dto::DangerKind::delete_unmerged_branch;
  });
  return run_step(LocalStep{"Deleted branch " + branch + ".", ctx,
                            {"branch", confirmed_loss ? "-D" : "-d", "--", branch}});
}

}  // namespace vyn::ops
