// The network module: the shared reads (the repository's remotes, a branch's upstream, the commit
// a ref names) and the git steps of the kinds that talk to a remote, one function per kind, with
// the push that the commit reuses. Everything runs through the operation's runner on the body's
// thread; network commands stream their progress and obey the network limits.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/dto/danger.h"
#include "core/dto/op_parts.h"
#include "core/ops/context.h"
#include "core/ops/outcome.h"

namespace vyn::ops::network {

// A branch's upstream as git records it.
struct Upstream {
  std::string remote;      // the remote's name, e.g. origin
  std::string merge_ref;   // the branch's name on the remote as a full ref, e.g. refs/heads/main
  std::string short_name;  // e.g. origin/main

  bool operator==(const Upstream&) const = default;
};

// The remote names in git's order (the exit status is not looked at).
Result<std::vector<std::string>> read_remotes(const OpContext& ctx);
// The upstream of local branch `branch`, or none.
Result<std::optional<Upstream>> read_upstreams(const OpContext& ctx, std::string_view branch);
// The commit `ref` names, or none.
Result<std::optional<std::string>> ref_commit(const OpContext& ctx, std::string_view ref);

// Pushes local branch `branch` to `remote` as `to` (default: the same name), setting the
// upstream when the branch has none. With `force`, the remote branch is replaced only while it
// still is `lease` (empty: while it does not exist), and the pushed commit is `source` when
// given and the branch has an upstream.
StepResult push_branch(const OpContext& ctx, const std::string& branch, const std::string& remote,
                       const std::optional<std::string>& to, bool force,
                       const std::optional<std::string>& lease,
                       const std::optional<std::string>& source);

// The failed fetch into a local branch, explained; a branch checked out in this very worktree
// is worded as such. `word` is the command the user asked for: "fetch" or "pull".
StepOutcome check_fetch_target(const std::vector<std::string>& args, const git::GitOutput& output,
                               std::string_view word, const OpContext& ctx);

// The outcome with its hints replaced when it is failed.
StepOutcome with_hints(StepOutcome outcome, std::vector<dto::OpHint> hints);

// git said the remote already had everything.
bool pushed_nothing(const git::GitOutput& output);

// ("origin", "x/y") from "origin/x/y" with remote "origin".
std::optional<std::pair<std::string, std::string>> split_remote_branch(std::string_view remote,
                                                                       std::string_view text);

}  // namespace vyn::ops::network

namespace vyn::ops {

StepResult run_delete_tag_remote(const std::string& name, const std::string& remote,
                                 const OpContext& ctx);
StepResult run_push_tag(const std::string& name, const std::string& remote, const OpContext& ctx);
// The lease and the pushed commit of a force push come from the confirmed danger's token.
StepResult run_push(const std::string& branch, const std::string& remote,
                    const std::optional<std::string>& to, bool force, const OpContext& ctx,
                    const std::vector<dto::Danger>& dangers);
StepResult run_pull(const std::string& branch, dto::PullMode mode, const OpContext& ctx);
StepResult run_fetch_into_local(const std::string& remote_branch, const std::string& local_name,
                                const OpContext& ctx);
StepResult run_delete_remote_branch(const std::string& remote, const std::string& branch,
                                    const OpContext& ctx,
                                    const std::vector<dto::Danger>& dangers);

}  // namespace vyn::ops
