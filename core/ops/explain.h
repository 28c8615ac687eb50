// Plain-language wording of how a failed git step ended: the sentence, detail and hints it
// reports, and the failures that are no failures (nothing to do). The rules are phrase tests on
// git's English output. Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/git/runner.h"
#include "core/ops/outcome.h"

namespace vyn::ops::explain {

// A failed step's outcome: done when git said there was nothing to do; else failed with one
// sentence (a known failure's, or the line of git's output that says what went wrong), git's
// output as detail, and a make-active hint when git names a worktree that holds the branch.
StepOutcome explain(const std::vector<std::string>& args, const git::GitOutput& output);

// The sentence of the first rule that recognises the output text, or none.
std::optional<std::string> known_failure(const std::vector<std::string>& args,
                                         std::string_view text);

// A message saying there is nothing to do (already up to date, nothing to commit), or none.
std::optional<std::string> nothing_to_do(const std::vector<std::string>& args,
                                         const git::GitOutput& output);

// (branch, worktree path) from a trimmed line saying a branch is in use by another worktree.
std::optional<std::pair<std::string, std::string>> worktree_in_use(std::string_view line);
// (branch, worktree path) from a trimmed line refusing to delete a branch a worktree holds.
std::optional<std::pair<std::string, std::string>> branch_held_by_worktree(std::string_view line);

// Standard error, a line feed, then standard output read as UTF-8.
std::string output_text(const git::GitOutput& output);

}  // namespace vyn::ops::explain
