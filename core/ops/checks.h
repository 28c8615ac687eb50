// The checks an operation body runs before an operation: is the view the user acted on still
// the repository's (worktree, HEAD, stash, stopped commit), and can the request still succeed
// (remote, free folder, conflicts)? Each refusal is a sentence; nothing is changed by a check.
// Run on the body's thread through the operation's runner.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/dto/op_request.h"
#include "core/error.h"
#include "core/git/head_info.h"
#include "core/git/in_progress.h"
#include "core/ops/context.h"

namespace vyn::ops {

// A refusal's sentence, none when the check passed; an error when a read failed.
using CheckResult = Result<std::optional<std::string>>;

// "That was asked for in {asked}, but {active} is the active worktree now." unless `asked` names
// the active worktree.
std::optional<std::string> worktree_moved(std::string_view asked,
                                          const std::filesystem::path& active);
// "Nothing was done: {reason}. Look at it again, and ask again if it still applies." when HEAD
// is not where the request expected it.
std::optional<std::string> head_moved(const git::HeadInfo& expected, const git::HeadInfo& now,
                                      bool strict);
// " ({reason})", or nothing.
std::string reason_suffix(const std::optional<std::string>& reason);

// The checks that run before HEAD is read: the requested worktree is the active one and is
// still a worktree.
CheckResult check_worktree(const OpContext& ctx, const dto::OpRequest& request);

// The checks that run once HEAD and what is in progress are known, in their fixed order; the
// first refusal or error ends them.
CheckResult check_before_run(const OpContext& ctx, const dto::OpRequest& request,
                             const std::optional<std::string>& current,
                             std::optional<git::progress::InProgressKind> in_progress);

}  // namespace vyn::ops
