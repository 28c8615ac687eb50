// The local module: the shared reads of HEAD (its branch, its commit, whether a revision names a
// commit), the one-command step that local operations share, and the git steps of checkout and
// the branch operations, one function per kind. Everything runs through the operation's runner
// on the body's thread, one git command at a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dto/danger.h"
#include "core/error.h"
#include "core/ops/context.h"
#include "core/ops/outcome.h"

namespace vyn::ops::local {

// HEAD's commit; none when HEAD names no commit (an unborn branch).
Result<std::optional<std::string>> head_commit(const OpContext& ctx);
// The checked-out branch; none when HEAD is detached or not on refs/heads/.
Result<std::optional<std::string>> current_branch(const OpContext& ctx);
// Whether `revision` names a commit.
Result<bool> commit_exists(const OpContext& ctx, std::string_view revision);

// One git command whose success has a fixed message.
struct LocalStep {
  std::string message;
  const OpContext& ctx;
  std::vector<std::string> args;
};

// Runs the step as a write: done with its message on exit 0, else git's failure explained.
StepResult run_step(const LocalStep& step);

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

}  // namespace vyn::ops
