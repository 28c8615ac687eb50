/*
 * Turns the output of a finished git step into an outcome: Done when git reports there was nothing
 * to do, and Failed otherwise, with a message, cleaned detail and hints. explain checks
 * nothing_to_do first, then looks for a worktree path to offer as a hint, then tries
 * known_failure's recognisers in a fixed order, falling back to failure_message. Stderr and stdout
 * are joined into one text, so a phrase is found whichever stream carries it.
 */
#include "core/ops/explain.h"

#include "core/ops/clean_output.h"
#include "core/ops/disk_full.h"
#include "core/ops/failure_line.h"
#include "core/ops/file_list.h"
#include "core/ops/lock_file.h"
#include "core/ops/network_failure.h"
#include "core/ops/phrases.h"
#include "core/text.h"
#include "core/utf8.h"

namespace vyn::ops::explain {
namespace {

using text::trim;

// The lines of the output text, each trimmed.
std::vector<std::string_view> trimmed_lines(std::string_view text) {
  // Trims in place; the views point into `text`, which must outlive the result.
  auto lines = text::lines(text);
  for (auto& line : lines) line = trim(line);
  return lines;
}

// Tries phrase1 first and then phrase2. The text before the phrase is the branch, and what follows
// goes through unquote_tail with the whole line. Rest "main' is already checked out at '/w'" gives
// "main" and the unquoted tail of "/w'".
std::optional<std::pair<std::string, std::string>> branch_and_path(std::string_view rest,
                                                                   std::string_view line,
                                                                   std::string_view phrase1,
                                                                   std::string_view phrase2) {
  std::size_t at = rest.find(phrase1);
  std::string_view phrase = phrase1;
  if (at == std::string_view::npos) {
    at = rest.find(phrase2);
    phrase = phrase2;
  }
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair{std::string(rest.substr(0, at)),
                   std::string(unquote_tail(rest.substr(at + phrase.size()), line))};
}

std::optional<std::string> conflicts_left(std::string_view text) {
  const auto which = conflicted_files(text);
  if (!which) return std::nullopt;
  return "The changes were applied with conflicts in " + *which +
         ", left in the working tree. No commit was made, so there is nothing to continue: "
         "resolve the conflicts and commit, or discard the changes.";
}

}  // namespace

// Stderr comes first, then a line feed, then stdout converted to UTF-8 lossily.
std::string output_text(const git::GitOutput& output) {
  std::string text = output.err;
  text += '\n';
  utf8::append_lossy(text, output.out);
  return text;
}

std::optional<std::string> nothing_to_do(const std::vector<std::string>& args,
                                         const git::GitOutput& output) {
  const std::string text = output_text(output);
  bool up_to_date = false;
  bool nothing_to_commit = false;
  for (std::string_view line : trimmed_lines(text)) {
    // Matches either spelling of git's up-to-date line, or rebase's "Current branch X is up to
    // date."
    if ((line.size() >= 18 &&
         (line.starts_with("Already up to date") || line.starts_with("Already up-to-date"))) ||
        (line.size() >= 15 && line.starts_with("Current branch ") &&
         line.ends_with(" is up to date."))) {
      up_to_date = true;
    }
    if ((line.size() >= 17 && line.starts_with("nothing to commit")) ||
        (line.size() >= 23 && line.starts_with("nothing added to commit"))) {
      nothing_to_commit = true;
    }
  }
  // The first argument chooses the wording: an up-to-date rebase gets the rebase sentence, and any
  // other command gets the merge one.
  const std::string_view first = first_arg(args);
  // Up to date takes precedence when the output also says there is nothing to commit.
  if (up_to_date) {
    return first == "rebase" ? "Already up to date: there is nothing to rebase."
                             : "Already up to date: there is nothing to merge.";
  }
  if (nothing_to_commit) {
    if (first == "revert") return "Nothing to commit: the commit's changes are already undone here.";
    if (first == "cherry-pick") return "Nothing to commit: the commit's changes are already here.";
    return "Nothing to commit.";
  }
  return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> worktree_in_use(std::string_view line) {
  if (line.starts_with("fatal: ")) {
    // "fatal: " with nothing after it gives none.
    if (line.size() == 7) return std::nullopt;
    line.remove_prefix(7);
  }
  if (!line.starts_with('\'')) return std::nullopt;
  return branch_and_path(line.substr(1), line, "' is already used by worktree at '",
                         "' is already checked out at '");
}

std::optional<std::pair<std::string, std::string>> branch_held_by_worktree(std::string_view line) {
  // 29 is the length of both "cannot delete branch" prefixes.
  if (line.size() < 29) return std::nullopt;
  std::string_view rest;
  if (line.starts_with("error: cannot delete branch '") ||
      line.starts_with("error: Cannot delete branch '")) {
    rest = line.substr(29);
  } else {
    return std::nullopt;
  }
  return branch_and_path(rest, line, "' used by worktree at '", kCheckedOutAt);
}

std::optional<std::string> known_failure(const std::vector<std::string>& args,
                                         std::string_view text) {
  // Lock, disk and network failures, and overwritten-file lists, are checked across the whole text
  // before the per-line checks; the first match wins.
  const auto lines = trimmed_lines(text);
  for (std::string_view line : lines) {
    if (auto lock = lock_in_the_way(line)) return lock_held(*lock);
  }
  if (auto full = disk_full(text)) return full;
  if (auto sentence = network_failure(args, text, lines)) return sentence;
  if (auto files = overwritten_files(
          text, "Your local changes to the following files would be overwritten by ")) {
    return "Your uncommitted changes to " + files->second + " would be overwritten by " +
           files->first + ". Commit or stash them first.";
  }
  if (auto files = overwritten_files(
          text, "The following untracked working tree files would be overwritten by ")) {
    return "Untracked files would be overwritten by " + files->first + ": " + files->second +
           ". Move or delete them first.";
  }
  for (std::string_view line : lines) {
    if (auto in_use = worktree_in_use(line)) {
      return "Branch “" + in_use->first + "” is checked out in another worktree, at " +
             in_use->second + ". Switch to that worktree, or check out another branch here.";
    }
    if (line.size() >= 23) {
      if (auto parts = between(line, "fatal: a branch named '", "' already exists")) {
        return "A branch named “" + std::string(parts->first) + "” already exists.";
      }
    }
    if (line.size() >= 12) {
      if (auto parts = between(line, "fatal: tag '", "' already exists")) {
        return "A tag named “" + std::string(parts->first) + "” already exists.";
      }
    }
    if (auto held = branch_held_by_worktree(line)) {
      return "Branch “" + held->first + "” is checked out in the worktree at " + held->second +
             ", so it cannot be deleted. Check out another branch there, or remove that "
             "worktree, first.";
    }
    if (line.size() >= 19) {
      // git has written both spellings over the years.
      auto parts = between(line, "error: the branch '", "' is not fully merged");
      if (!parts) parts = between(line, "error: The branch '", "' is not fully merged");
      if (parts) {
        return "Branch “" + std::string(parts->first) +
               "” is not fully merged: it has commits that are not in its upstream branch (or, "
               "without one, in HEAD), so git keeps it.";
      }
    }
    if (line.ends_with("is a merge but no -m option was given.")) {
      return "That commit is a merge: to " +
             std::string(first_arg(args) == "revert" ? "revert" : "cherry-pick") +
             " it, choose which of its parents is the mainline (usually the first, the branch it "
             "was merged into).";
    }
    if (line == "fatal: No current branch." || line == "You are not currently on a branch.") {
      return "No branch is checked out (HEAD is detached), so there is no current branch to do "
             "this on. Check out a branch first.";
    }
  }
  // When nothing else matched, a conflict report is the last sentence tried, and none comes back
  // otherwise.
  return conflicts_left(text);
}

StepOutcome explain(const std::vector<std::string>& args, const git::GitOutput& output) {
  if (auto message = nothing_to_do(args, output)) return Done{std::move(*message)};
  // The detail is taken from stderr, or from stdout when stderr is blank.
  const std::string detail =
      ops::clean_output(text::is_blank(output.err) ? utf8::lossy(output.out) : output.err);
  const std::string text = output_text(output);
  std::vector<dto::OpHint> hints;
  for (std::string_view line : trimmed_lines(text)) {
    // Only the first line that names a worktree or a refused fetch gives a hint, which offers that
    // path to be made active.
    std::optional<std::pair<std::string, std::string>> found = worktree_in_use(line);
    if (!found) found = branch_held_by_worktree(line);
    if (!found) found = refused_fetch(line);
    if (found) {
      hints.push_back(dto::OpHint{dto::OpHint::MakeActive{std::move(found->second)}});
      break;
    }
  }
  // git may print progress, or what it is about to do, before it fails: the line that says
  // what went wrong is picked from among them.
  auto known = known_failure(args, text);
  std::string message =
      known ? std::move(*known) : failure_message(args, output.code, detail);
  return Failed{std::move(message), detail, std::move(hints)};
}

}  // namespace vyn::ops::explain
