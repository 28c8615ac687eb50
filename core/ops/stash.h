// The stash module: one stash looked up by its commit hash, the git steps of the stash kinds, and
// the wording of a stash that could not be applied. Runs on the body's thread through the
// operation's runner; the wordings are pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/git/stash.h"
#include "core/ops/context.h"
#include "core/ops/outcome.h"

namespace vyn::ops::stash {

// The listed stash whose commit hash is `hash`, byte for byte, or none.
Result<std::optional<git::stash::StashEntry>> find_stash(const OpContext& ctx,
                                                         std::string_view hash);

// Applies (or pops) the stash whose commit is `hash`, found by its hash in the list now.
StepResult apply_or_pop(const std::string& hash, bool pop, const OpContext& ctx);

// git's output of a stash command, standard error first, trimmed.
std::string detail(const git::GitOutput& output);
// The sentence for a stash that could not be applied (conflicts, changes or untracked files in
// the way), saying whether the stash is kept; none when git's output says neither.
std::optional<std::string> apply_problem(std::string_view detail, bool pop);
// A failed apply or pop.
StepResult failed(const std::vector<std::string>& args, const git::GitOutput& output, bool pop,
                  const OpContext& ctx);
// A failed stash branch; `checked_out`: git made the branch and checked it out before failing.
StepResult branch_failed(const std::vector<std::string>& args, const git::GitOutput& output,
                         const std::string& name, bool checked_out, const OpContext& ctx);

}  // namespace vyn::ops::stash

namespace vyn::ops {

StepResult run_stash_save(const std::optional<std::string>& message, bool include_untracked,
                          const OpContext& ctx);
StepResult run_stash_apply(const std::string& stash, const OpContext& ctx);
StepResult run_stash_pop(const std::string& stash, const OpContext& ctx);
StepResult run_stash_drop(const std::string& stash, const OpContext& ctx);
StepResult run_stash_branch(const std::string& stash, const std::string& name,
                            const OpContext& ctx);

}  // namespace vyn::ops
