// Plain-language wording of how git runs ended: the sentence, detail and hints a failed step
// reports, the failures that are no failures (nothing to do), the classes of a rejected push, the
// line a streamed run appends when it was cut by a time limit or a stop, and the wording of
// durations. The rules are phrase tests on git's English output. Pure functions; safe from any
// thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/git/runner.h"
#include "core/git/stream.h"
#include "core/ops/outcome.h"

namespace vyn::ops::explain {

// "{} h", "{} min", "{} s" or "{} ms": the largest unit that states the duration exactly.
std::string duration_text(std::chrono::nanoseconds duration);

// The line for a cut run, ending in a line feed: the total limit, the no-output limit (each with
// the limit as a duration), or a stop (any other reason; the limit is not read).
std::string timed_out(const git::Cut& cut);

// A failed step's outcome: done when git said there was nothing to do; else failed with one
// sentence (a known failure's, or git's first line), git's output as detail, and a make-active
// hint when git names a worktree that holds the branch.
StepOutcome explain(const std::vector<std::string>& args, const git::GitOutput& output);

// The sentence of the first rule that recognises the output text, or none.
std::optional<std::string> known_failure(const std::vector<std::string>& args,
                                         std::string_view text);

// A message saying there is nothing to do (already up to date, nothing to commit), or none.
std::optional<std::string> nothing_to_do(const std::vector<std::string>& args,
                                         const git::GitOutput& output);

enum class PushRejection : std::uint8_t { non_fast_forward, stale_info, tag_exists };
std::optional<PushRejection> push_rejected(std::string_view text);

// git asks how to reconcile a branch and its upstream that have diverged.
bool needs_pull_mode(std::string_view text);

// The sentence for a fetch into a local branch that was refused as no fast-forward, or none.
std::optional<std::string> fetch_rejected(std::string_view text);

// (operation, names) from git's list of files that an operation would overwrite, announced by
// a line holding `phrase`; none without such a line.
std::optional<std::pair<std::string, std::string>> overwritten_files(std::string_view text,
                                                                     std::string_view phrase);

// (branch, worktree path) from a trimmed line saying a branch is in use by another worktree.
std::optional<std::pair<std::string, std::string>> worktree_in_use(std::string_view line);
// (branch, worktree path) from a trimmed line refusing to delete a branch a worktree holds.
std::optional<std::pair<std::string, std::string>> branch_held_by_worktree(std::string_view line);

// What a terminal would show of `text`: of each line's carriage-return redraws only the last
// state, and no escape sequences.
std::string clean_output(std::string_view text);
// The line of a failed network command's (cleaned) output that says what went wrong: a
// rejected ref, else git's error or fatal line, else what the remote said, else the first line
// that is not progress; none when every line is progress or blank.
std::optional<std::string> failure_line(std::string_view text);

// Standard error, a line feed, then standard output read as UTF-8.
std::string output_text(const git::GitOutput& output);

// "some files"; "a"; "a and b"; "a, b and c"; beyond ten names "…, j and 5 more".
std::string file_list(const std::vector<std::string>& names);

}  // namespace vyn::ops::explain
