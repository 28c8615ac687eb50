// The git steps of the kinds that talk to a remote: pushes, pulls, fetches into a local branch
// and deletions on a remote.
#include <climits>
#include <cstdlib>

#include "core/git/names.h"
#include "core/ops/explain.h"
#include "core/ops/rejections.h"
#include "core/ops/local.h"
#include "core/ops/network.h"
#include "core/repo/paths.h"
#include "core/text.h"

namespace vyn::ops::network {
namespace {

namespace fs = std::filesystem;

// realpath takes a C string, so a path with an embedded NUL would be cut short; such paths, and
// any realpath cannot resolve (a missing file, say), give none. The buffer is PATH_MAX bytes, the
// size realpath writes into.
std::optional<fs::path> real_path(const fs::path& p) {
  if (p.native().find('\0') != std::string::npos) return std::nullopt;
  char buffer[PATH_MAX];
  if (::realpath(p.c_str(), buffer) == nullptr) return std::nullopt;
  return fs::path(buffer);
}

// Compares resolved paths, so symlinks and ".." do not matter; when one side cannot be resolved
// the paths differ, and when neither can they count as the same.
bool same_folder(const fs::path& a, const fs::path& b) {
  const auto ra = real_path(a);
  const auto rb = real_path(b);
  if (!ra || !rb) return !ra && !rb;
  return repo::paths_equal(*ra, *rb);
}

}  // namespace

// The phrase is looked for in err and in text(), so it counts whichever of them carries it.
bool pushed_nothing(const git::GitOutput& output) {
  constexpr std::string_view phrase = "Everything up-to-date";
  return output.err.find(phrase) != std::string::npos ||
         output.text().find(phrase) != std::string::npos;
}

std::optional<std::pair<std::string, std::string>> split_remote_branch(std::string_view remote,
                                                                       std::string_view text) {
  // Rejects an empty remote, a text with nothing after "origin/", and "originx/y", whose character
  // after the remote is not a slash.
  if (remote.empty() || text.size() <= remote.size() + 1 || !text.starts_with(remote) ||
      text[remote.size()] != '/') {
    return std::nullopt;
  }
  return std::pair{std::string(remote), std::string(text.substr(remote.size() + 1))};
}

// Only Failed outcomes are touched, and their hints are replaced outright: an empty list clears
// any hints explain set.
StepOutcome with_hints(StepOutcome outcome, std::vector<dto::OpHint> hints) {
  if (auto* failed = std::get_if<Failed>(&outcome)) failed->hints = std::move(hints);
  return outcome;
}

StepResult push_branch(const OpContext& ctx, const std::string& branch, const std::string& remote,
                       const std::optional<std::string>& to, bool force,
                       const std::optional<std::string>& lease,
                       const std::optional<std::string>& source) {
  // Example: branch "feat" to "origin" with force, lease "abc", no to and an upstream runs: push
  // --progress --force-with-lease=refs/heads/feat:abc origin refs/heads/feat:refs/heads/feat.
  const std::string target = to.value_or(branch);
  auto upstream = read_upstreams(ctx, branch);
  if (!upstream) return fail(std::move(upstream.error()));
  // Read before the push, so the done message tells whether this push set the upstream.
  const bool has_upstream = upstream->has_value();
  // source is pushed only for a forced push of a branch with an upstream; otherwise the local
  // branch itself is.
  const std::string from =
      source && force && has_upstream ? *source : "refs/heads/" + branch;

  std::vector<std::string> args = {"push", "--progress"};
  if (!has_upstream) args.push_back("--set-upstream");
  // An absent lease gives "refs/heads/feat:", which makes git refuse unless the remote branch does
  // not exist.
  if (force) args.push_back("--force-with-lease=refs/heads/" + target + ":" + lease.value_or(""));
  args.push_back(remote);
  args.push_back(from + ":refs/heads/" + target);

  auto out = ctx.network(args);
  if (!out) return fail(std::move(out.error()));
  const std::string where = remote + "/" + target;
  if (out->code == 0) {
    if (pushed_nothing(*out)) {
      return Done{"Already up to date: " + where + " has every commit of " + branch + "."};
    }
    return Done{std::string(force ? "Force-pushed " : "Pushed ") + branch + " to " + where +
                (has_upstream ? "." : ", and set it as its upstream.")};
  }
  // Hints follow the rejection: behind the remote offers fetch, pull or force push; a stale lease
  // offers fetch; any other failure gets an empty list, which clears explain's hints.
  std::vector<dto::OpHint> hints;
  const auto rejected = explain::push_rejected(explain::output_text(*out));
  if (rejected == explain::PushRejection::non_fast_forward) {
    hints = {dto::OpHint{dto::OpHint::Fetch{}}, dto::OpHint{dto::OpHint::Pull{branch}},
             dto::OpHint{dto::OpHint::ForcePush{branch, remote, to}}};
  } else if (rejected == explain::PushRejection::stale_info) {
    hints = {dto::OpHint{dto::OpHint::Fetch{}}};
  }
  return with_hints(explain::explain(args, *out), std::move(hints));
}

// Only the first refusal line decides: when its path names another folder than ctx.cwd, or explain
// gave no Failed, git's explanation stands; otherwise the message names this worktree, and any
// operation in progress there, since git counts its branch as checked out.
StepOutcome check_fetch_target(const std::vector<std::string>& args, const git::GitOutput& output,
                               std::string_view word, const OpContext& ctx) {
  StepOutcome outcome = explain::explain(args, output);
  constexpr std::string_view refusing = "fatal: refusing to fetch into branch 'refs/heads/";
  constexpr std::string_view checked_out = "' checked out at '";
  const std::string text = explain::output_text(output);
  for (std::string_view line : text::lines(text)) {
    line = text::trim(line);
    if (!line.starts_with(refusing)) continue;
    const std::string_view rest = line.substr(refusing.size());
    const std::size_t at = rest.find(checked_out);
    if (at == std::string_view::npos) continue;
    const std::string branch(rest.substr(0, at));
    // The path runs to the end of the trimmed line; its closing quote is dropped before it is
    // resolved.
    std::string_view path = rest.substr(at + checked_out.size());
    if (path.ends_with('\'')) path.remove_suffix(1);
    if (!same_folder(fs::path(std::string(path)), ctx.cwd)) return outcome;
    auto* failed = std::get_if<Failed>(&outcome);
    if (!failed) return outcome;
    // An operation in progress here keeps the branch checked out, so the user is told to end it
    // first rather than to pull.
    if (const auto kind = local::in_progress_kind(ctx)) {
      const std::string kw(git::progress::kind_name(*kind));
      failed->message = "A " + kw + " is in progress in this worktree, on branch “" + branch +
                        "”: until it ends, git counts the branch as checked out here and does "
                        "not move it by fetching. Continue or abort the " + kw + " first, then " +
                        std::string(word) + ".";
    } else {
      failed->message = "Branch “" + branch +
                        "” is checked out here, and git does not move a checked-out branch by "
                        "fetching into it: " +
                        (word == "pull" ? "pull it as the current branch instead"
                                        : "use Pull to update it") + ".";
    }
    return outcome;
  }
  return outcome;
}

}  // namespace vyn::ops::network

namespace vyn::ops {

using network::Upstream;

// Deletes the tag on the remote, then locally. A remote that lacked the tag counts as done even on
// a non-zero exit, and a local "not found" counts as already gone; the four Done wordings cover
// each pair of these.
StepResult run_delete_tag_remote(const std::string& name, const std::string& remote,
                                 const OpContext& ctx) {
  const std::vector<std::string> args = {"push", "--progress", remote, "--delete",
                                         "refs/tags/" + name};
  auto out = ctx.network(args);
  if (!out) return fail(std::move(out.error()));
  const std::string text = explain::output_text(*out);
  const bool lacked = text.find("remote ref does not exist") != std::string::npos ||
                      text.find("deleting a non-existent ref") != std::string::npos;
  if (!lacked && out->code != 0) return explain::explain(args, *out);
  // The "--" keeps a name starting with '-' from being read as an option.
  const std::vector<std::string> local_args = {"tag", "-d", "--", name};
  auto deleted = ctx.write(local_args);
  if (!deleted) return fail(std::move(deleted.error()));
  if (deleted->code != 0) {
    // Gone here already (deleted meanwhile, or never fetched): the request is carried out.
    const std::string said = explain::output_text(*deleted);
    // Only git's exact not-found message for this name counts as already gone; any other local
    // failure is explained.
    if (said.find("error: tag '" + name + "' not found.") == std::string::npos) {
      return explain::explain(local_args, *deleted);
    }
    if (lacked) return Done{"Tag " + name + " was already gone, here and on " + remote + "."};
    return Done{"Deleted tag " + name + " on " + remote + "; it was already gone here."};
  }
  if (lacked) return Done{"Deleted tag " + name + " (" + remote + " did not have it)."};
  return Done{"Deleted tag " + name + ", here and on " + remote + "."};
}

StepResult run_push_tag(const std::string& name, const std::string& remote, const OpContext& ctx) {
  const std::vector<std::string> args = {"push", "--progress", remote, "refs/tags/" + name};
  auto out = ctx.network(args);
  if (!out) return fail(std::move(out.error()));
  if (out->code != 0) return explain::explain(args, *out);
  // An exit 0 that pushed nothing is worded as already up to date.
  if (network::pushed_nothing(*out)) {
    return Done{"Already up to date: " + remote + " has tag " + name + "."};
  }
  return Done{"Pushed tag " + name + " to " + remote + "."};
}

StepResult run_push(const std::string& branch, const std::string& remote,
                    const std::optional<std::string>& to, bool force, const OpContext& ctx,
                    const std::vector<dto::Danger>& dangers) {
  // The first force_push danger's token is read as lease, newline, source: "abc\ndef" gives lease
  // abc and source def, "abc\n" gives only the lease, and a token without a newline gives neither.
  std::optional<std::string> lease, source;
  for (const auto& danger : dangers) {
    if (danger.kind != dto::DangerKind::force_push) continue;
    if (danger.token) {
      const std::size_t nl = danger.token->find('\n');
      if (nl != std::string::npos) {
        lease = danger.token->substr(0, nl);
        if (nl + 1 < danger.token->size()) source = danger.token->substr(nl + 1);
      }
    }
    break;
  }
  // With no lease found, a forced push is leased on the remote branch not existing.
  return network::push_branch(ctx, branch, remote, to, force, lease, source);
}

namespace {

// Runs git pull on the checked-out branch through judge_stop, so a stop on conflicts or an
// in-progress operation is worded as such. PullMode merge and rebase add their flag; any other
// mode passes neither.
StepResult pull_current(const std::string& branch, dto::PullMode mode, const OpContext& ctx) {
  std::vector<std::string> args = {"pull", "--progress", "--no-edit"};
  if (mode == dto::PullMode::merge) args.push_back("--no-rebase");
  if (mode == dto::PullMode::rebase) args.push_back("--rebase");
  // Read before the pull, for the name the messages show.
  auto upstream = network::read_upstreams(ctx, branch);
  if (!upstream) return fail(std::move(upstream.error()));
  auto judged = local::judge_stop(args, ctx, true);
  if (!judged) return fail(std::move(judged.error()));
  if (auto* ran = std::get_if<local::Ran>(&*judged)) {
    Done done;
    if (explain::nothing_to_do(args, ran->output)) {
      done.message = "Already up to date: " + branch + " has every commit of " +
                     (*upstream ? (*upstream)->short_name : "its upstream") + ".";
    } else if (*upstream) {
      done.message = "Pulled " + (*upstream)->short_name + " into " + branch + ".";
    } else {
      done.message = "Pulled into " + branch + ".";
    }
    // A pull that applied an autostash with conflicts still ends done, with that note and git's
    // output added.
    return local::autostash_note(std::move(done), ran->output);
  }
  StepOutcome outcome = std::get<StepOutcome>(std::move(*judged));
  std::vector<dto::OpHint> hints;
  if (const auto* failed = std::get_if<Failed>(&outcome)) {
    // The divergence test reads the message and git's detail joined, so wording in either one is
    // found.
    if (explain::needs_pull_mode(failed->message + "\n" + failed->detail.value_or(""))) {
      hints.push_back(dto::OpHint{dto::OpHint::ChoosePullMode{branch}});
    }
  }
  // with_hints clears any hints on a failure that is not about divergence.
  return network::with_hints(std::move(outcome), std::move(hints));
}

// Updates a branch that is not checked out by fetching its upstream's merge ref straight into it,
// which git does only as a fast-forward since the refspec has no '+'. Comparing the commit before
// and after tells an update from a no-op.
StepResult pull_other(const std::string& branch, const OpContext& ctx) {
  auto upstream = network::read_upstreams(ctx, branch);
  if (!upstream) return fail(std::move(upstream.error()));
  if (!*upstream) {
    return Failed{"Branch “" + branch +
                      "” has no upstream branch, so there is nothing to pull from: push it with "
                      "an upstream first, or set one.",
                  "Branch “" + branch + "” has no upstream configured.\n", {}};
  }
  const Upstream& u = **upstream;
  // A remote or merge ref starting with '-' would be read by git fetch as an option, so it is
  // refused before running.
  if (u.remote.starts_with('-') || u.merge_ref.starts_with('-')) {
    return Failed{"The upstream configured for " + branch + " (branch." + branch +
                      ".remote and .merge) is not a remote and branch git can be given.",
                  "remote “" + u.remote + "”, branch “" + u.merge_ref + "”\n", {}};
  }
  const std::string ref = "refs/heads/" + branch;
  auto before = network::ref_commit(ctx, ref);
  if (!before) return fail(std::move(before.error()));
  const std::vector<std::string> args = {"fetch", "--progress", u.remote, u.merge_ref + ":" + ref};
  auto out = ctx.network(args);
  if (!out) return fail(std::move(out.error()));
  if (out->code != 0) return network::check_fetch_target(args, *out, "pull", ctx);
  auto after = network::ref_commit(ctx, ref);
  if (!after) return fail(std::move(after.error()));
  if (*before == *after) {
    return Done{"Already up to date: " + branch + " has every commit of " + u.short_name + "."};
  }
  // When the branch cannot be read afterwards the hash inside the parentheses is left empty.
  return Done{"Fast-forwarded " + branch + " to " + u.short_name + " (" +
              (*after ? short_hash(**after) : "") + "), without checking it out."};
}

}  // namespace

StepResult run_pull(const std::string& branch, dto::PullMode mode, const OpContext& ctx) {
  auto current = local::current_branch(ctx);
  if (!current) return fail(std::move(current.error()));
  // The checked-out branch is pulled in place; any other one is fast-forwarded by fetch.
  if (*current == branch) return pull_current(branch, mode, ctx);
  return pull_other(branch, ctx);
}

StepResult run_fetch_into_local(const std::string& remote_branch, const std::string& local_name,
                                const OpContext& ctx) {
  auto remotes = network::read_remotes(ctx);
  if (!remotes) return fail(std::move(remotes.error()));
  std::optional<std::pair<std::string, std::string>> split;
  // The longest matching remote name wins, and on equal lengths the later one: with remotes "a"
  // and "a/b", "a/b/c" splits as ("a/b", "c").
  for (const auto& name : *remotes) {
    auto candidate = network::split_remote_branch(name, remote_branch);
    if (candidate && (!split || candidate->first.size() >= split->first.size())) {
      split = std::move(candidate);
    }
  }
  if (!split) {
    return Failed{"“" + remote_branch + "” does not name a branch of any remote of this repository.",
                  "No remote's name is a prefix of " + remote_branch + ".\n", {}};
  }
  // The branch part is checked as a ref name before it is put into the refspec.
  if (auto named = git::names::check_ref_name("branch", split->second); !named) {
    return fail(std::move(named.error()));
  }
  const std::string ref = "refs/heads/" + local_name;
  auto before = network::ref_commit(ctx, ref);
  if (!before) return fail(std::move(before.error()));
  const std::vector<std::string> args = {"fetch", "--progress", split->first,
                                         "refs/heads/" + split->second + ":" + ref};
  auto out = ctx.network(args);
  if (!out) return fail(std::move(out.error()));
  if (out->code != 0) return network::check_fetch_target(args, *out, "fetch", ctx);
  auto after = network::ref_commit(ctx, ref);
  if (!after) return fail(std::move(after.error()));
  const std::string h8 = *after ? short_hash(**after) : "";
  // No branch before the fetch means the fetch created it.
  if (!*before) return Done{"Created branch " + local_name + " at " + remote_branch + " (" + h8 + ")."};
  if (*before == *after) {
    return Done{"Already up to date: " + local_name + " has every commit of " + remote_branch + "."};
  }
  return Done{"Fast-forwarded " + local_name + " to " + remote_branch + " (" + h8 + ")."};
}

StepResult run_delete_remote_branch(const std::string& remote, const std::string& branch,
                                    const OpContext& ctx,
                                    const std::vector<dto::Danger>& dangers) {
  // Taken from the first delete_remote_branch danger; with none, or no token, it stays empty and
  // the lease requires the remote branch not to exist, so git refuses to delete a branch that
  // exists there.
  std::string expected;
  for (const auto& danger : dangers) {
    if (danger.kind != dto::DangerKind::delete_remote_branch) continue;
    expected = danger.token.value_or("");
    break;
  }
  const std::string ref = "refs/heads/" + branch;
  const std::vector<std::string> args = {"push", "--progress",
                                         "--force-with-lease=" + ref + ":" + expected, remote,
                                         "--delete", ref};
  auto out = ctx.network(args);
  if (!out) return fail(std::move(out.error()));
  if (out->code == 0) return Done{"Deleted branch " + branch + " on " + remote + "."};
  StepOutcome outcome = explain::explain(args, *out);
  auto* failed = std::get_if<Failed>(&outcome);
  // Only a stale-lease rejection is reworded: an empty expectation means the branch was never
  // fetched here, otherwise it moved since the last fetch.
  if (failed && explain::push_rejected(explain::output_text(*out)) ==
                    explain::PushRejection::stale_info) {
    failed->message =
        expected.empty()
            ? "Branch “" + branch + "” on " + remote +
                  " has not been fetched here, so it was not deleted (that would delete commits "
                  "you have not seen). Fetch, look at what is on it, then decide again."
            : "Branch “" + branch + "” on " + remote +
                  " has changed since your last fetch, so it was not deleted (that would have "
                  "deleted commits you have not seen). Fetch, look at what is new, then decide "
                  "again.";
    failed->hints = {dto::OpHint{dto::OpHint::Fetch{}}};
  }
  return outcome;
}

}  // namespace vyn::ops
