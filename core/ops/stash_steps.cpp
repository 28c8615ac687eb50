// The git steps of the stash kinds, and the wording of stashes that could not be applied.
#include "core/ops/explain.h"
#include "core/ops/failure_line.h"
#include "core/ops/file_list.h"
#include "core/ops/local.h"
#include "core/ops/stash.h"
#include "core/text.h"
#include "core/utf8.h"

namespace vyn::ops::stash {
namespace {

// A stash command's failure that the stash wording does not know: a known failure's sentence,
// else what keeps git from writing the index (git's stash says nothing when a lock file or a
// read-only folder is in its way), else git's failure line.
StepResult failed_otherwise(const std::vector<std::string>& args, const git::GitOutput& output,
                            std::string detail, const OpContext& ctx) {
  // A known failure wins over the index check, so a recognised message is never replaced by the
  // lock-file wording.
  if (auto known = explain::known_failure(args, detail)) {
    return Failed{std::move(*known), std::move(detail), {}};
  }
  // Checked only after git has failed. When the index is blocked, its detail is appended to git's
  // detail, after a line feed unless git's detail is empty.
  auto blocked = local::index_blocked(ctx);
  if (!blocked) return fail(std::move(blocked.error()));
  if (*blocked) {
    if (!detail.empty()) detail += '\n';
    detail += (*blocked)->detail;
    return Failed{std::move((*blocked)->message), std::move(detail), {}};
  }
  // The last resort is the generic failure line, built from the arguments, the exit code and the
  // detail.
  std::string message = explain::failure_message(args, output.code, detail);
  return Failed{std::move(message), std::move(detail), {}};
}

// Returned before any git write, so nothing is changed when the hash is no longer listed.
StepOutcome gone() {
  return Failed{"That stash no longer exists: it was dropped or popped since the list was shown. "
                "Nothing was changed.",
                std::string(), {}};
}

}  // namespace

// Same order as the resume steps' joined, but standard output is also right-trimmed before the
// whole is trimmed. For example, err "x\n" with an empty out gives "x".
std::string detail(const git::GitOutput& output) {
  std::string text(text::trim_end(output.err));
  text += '\n';
  text += text::trim_end(utf8::lossy(output.out));
  return std::string(text::trim(text));
}

// Tries three causes in order: conflicts, then tracked changes in the way, then untracked files in
// the way. The first match decides the sentence. Each sentence ends with kept, whose wording
// depends on pop.
std::optional<std::string> apply_problem(std::string_view text, bool pop) {
  const std::string kept = pop ? "The stash is kept, not dropped: drop it once you no longer need it."
                               : "The stash is kept.";
  const std::string doing = pop ? "Popping the stash" : "Applying the stash";
  if (auto files = explain::conflicted_files(text)) {
    return doing + " ran into conflicts in " + *files +
           ", left in the working tree for you to resolve. " + kept;
  }
  if (auto files = explain::overwritten_files(
          text, "Your local changes to the following files would be overwritten")) {
    return "Your uncommitted changes to " + files->second +
           " would be overwritten by the stash, so nothing was applied. Commit them, or stash "
           "them too, first. " + kept;
  }

  constexpr std::string_view exists = " already exists, no checkout";
  std::vector<std::string> untracked;
  for (std::string_view line : text::lines(text)) {
    line = text::trim(line);
    // Each matching line names one untracked file before the suffix; for example, "a.txt already
    // exists, no checkout" yields "a.txt".
    if (line.size() >= 28 && line.ends_with(exists)) {
      untracked.emplace_back(line.substr(0, line.size() - exists.size()));
    }
  }
  if (!untracked.empty()) {
    return "Untracked files would be overwritten by the stash's untracked files: " +
           explain::file_list(untracked) + ". Move or delete them first. " + kept;
  }
  return std::nullopt;
}

StepResult failed(const std::vector<std::string>& args, const git::GitOutput& output, bool pop,
                  const OpContext& ctx) {
  std::string text = detail(output);
  // The stash wording comes first. Only output it does not recognise goes on to the general checks
  // in failed_otherwise.
  if (auto message = apply_problem(text, pop)) {
    return Failed{std::move(*message), std::move(text), {}};
  }
  return failed_otherwise(args, output, std::move(text), ctx);
}

StepResult branch_failed(const std::vector<std::string>& args, const git::GitOutput& output,
                         const std::string& name, bool checked_out, const OpContext& ctx) {
  std::string text = detail(output);
  std::string message;
  // Here git had already checked out the new branch, so the failure came from applying the stash.
  // That sentence follows a colon with its first ASCII letter lowered, so "Applying the stash ran
  // into…" becomes "applying the stash ran into…".
  if (checked_out) {
    auto problem = apply_problem(text, false);
    if (!problem) {
      message = "Created branch " + name +
                " and checked it out, but the stash could not be applied. The stash is kept.";
    } else {
      std::string lowered = std::move(*problem);
      if (!lowered.empty() && lowered[0] >= 'A' && lowered[0] <= 'Z') lowered[0] += 'a' - 'A';
      message = "Created branch " + name + " and checked it out, but the stash could not be "
                "applied: " + lowered;
    }
  } else if (auto known = explain::known_failure({"checkout"}, text)) {
    message = std::move(*known);
  } else {
    return failed_otherwise(args, output, std::move(text), ctx);
  }
  return Failed{std::move(message), std::move(text), {}};
}

StepResult apply_or_pop(const std::string& hash, bool pop, const OpContext& ctx) {
  auto entry = find_stash(ctx, hash);
  if (!entry) return fail(std::move(entry.error()));
  if (!*entry) return gone();
  // The label names the stash by its selector from the fresh list, followed by its subject in
  // curly quotes.
  const std::string label = (*entry)->selector + " (“" + (*entry)->subject + "”)";
  // --index brings back what was staged as it was staged; without it a partly staged file
  // comes back with its working-tree version only, and a pop would drop the staged one.
  const std::vector<std::string> args = {"stash", pop ? "pop" : "apply", "--index",
                                         (*entry)->selector};
  auto out = ctx.write(args);
  if (!out) return fail(std::move(out.error()));
  if (out->code == 0) {
    if (pop) return Done{"Popped " + label + ": its changes are in the working tree, and the stash is dropped."};
    return Done{"Applied " + label + ": its changes are in the working tree, and the stash is kept."};
  }
  // git refuses --index before it changes anything when the stash's staged changes do not
  // apply to the index now. The changes are then applied unstaged, and a pop keeps the stash,
  // which still holds the staged state.
  if (explain::output_text(*out).find("Try without --index") == std::string::npos) {
    return failed(args, *out, pop, ctx);
  }
  // git's refusal becomes the detail of the outcome. The retry is always a plain apply, even for a
  // pop, so the stash stays listed.
  const std::string refusal = detail(*out);
  const std::vector<std::string> plain = {"stash", "apply", (*entry)->selector};
  auto again = ctx.write(plain);
  if (!again) return fail(std::move(again.error()));
  // A failing retry is worded with the plain arguments but still passes pop, so the sentences
  // speak of popping and of the stash being kept, not dropped.
  if (again->code != 0) return failed(plain, *again, pop, ctx);
  const std::string unstaged =
      ": its changes are in the working tree, but none of them is staged: what the stash had "
      "staged does not apply to the index as it is now.";
  if (pop) {
    return DoneWithDetail{"Applied " + label + unstaged +
                              " The stash is kept, not dropped, since it still holds the staged "
                              "changes: drop it once you no longer need it.",
                          refusal, {}};
  }
  return DoneWithDetail{"Applied " + label + unstaged + " The stash is kept.", refusal, {}};
}

}  // namespace vyn::ops::stash

namespace vyn::ops {

StepResult run_stash_save(const std::optional<std::string>& message, bool include_untracked,
                          const OpContext& ctx) {
  // The trailing "--" ends the options with no paths after it, so every change is stashed, not
  // just some paths.
  std::vector<std::string> args = {"stash", "push"};
  if (include_untracked) args.push_back("--include-untracked");
  // A blank message is left out, so git writes its default message.
  if (message && !text::is_blank(*message)) args.push_back("--message=" + *message);
  args.push_back("--");
  auto out = ctx.write(args);
  if (!out) return fail(std::move(out.error()));
  const std::string text = explain::output_text(*out);
  // Checked before the exit code, so this output becomes the nothing_to_do error whatever code git
  // returned.
  for (std::string_view line : text::lines(text)) {
    if (text::trim(line) == "No local changes to save") {
      return fail(ErrorCode::nothing_to_do,
                  include_untracked
                      ? "Nothing to stash: there are no uncommitted changes."
                      : "Nothing to stash: no tracked file has changed (untracked files are "
                        "stashed only when you include them).");
    }
  }
  if (out->code != 0) {
    std::string detail = stash::detail(*out);
    // A branch without commits gives git nothing to base a stash on, so it gets its own sentence
    // before the general checks.
    if (text.find("You do not have the initial commit yet") != std::string::npos) {
      return Failed{"There is nothing to stash on yet: this branch has no commits.",
                    std::move(detail), {}};
    }
    return stash::failed_otherwise(args, *out, std::move(detail), ctx);
  }
  // git puts a new stash at the top of the list, hence stash@{0}.
  return Done{include_untracked ? "Stashed your changes and untracked files as stash@{0}."
                                : "Stashed your changes as stash@{0}."};
}

StepResult run_stash_apply(const std::string& stash, const OpContext& ctx) {
  return stash::apply_or_pop(stash, false, ctx);
}

StepResult run_stash_pop(const std::string& stash, const OpContext& ctx) {
  return stash::apply_or_pop(stash, true, ctx);
}

StepResult run_stash_drop(const std::string& stash, const OpContext& ctx) {
  auto entry = stash::find_stash(ctx, stash);
  if (!entry) return fail(std::move(entry.error()));
  if (!*entry) return stash::gone();
  const std::vector<std::string> args = {"stash", "drop", (*entry)->selector};
  auto out = ctx.write(args);
  if (!out) return fail(std::move(out.error()));
  if (out->code != 0) {
    return stash::failed_otherwise(args, *out, stash::detail(*out), ctx);
  }
  return Done{"Dropped " + (*entry)->selector + " (“" + (*entry)->subject + "”)."};
}

StepResult run_stash_branch(const std::string& stash, const std::string& name,
                            const OpContext& ctx) {
  // The name is checked before the stash is looked up, so an existing branch is refused with
  // bad_name before git is asked to write anything.
  auto exists = ctx.read({"rev-parse", "--verify", "--quiet", "refs/heads/" + name});
  if (!exists) return fail(std::move(exists.error()));
  if (exists->code == 0) {
    return fail(ErrorCode::bad_name, "A branch named “" + name + "” already exists.");
  }
  auto entry = stash::find_stash(ctx, stash);
  if (!entry) return fail(std::move(entry.error()));
  if (!*entry) return stash::gone();
  const std::vector<std::string> args = {"stash", "branch", name, (*entry)->selector};
  auto out = ctx.write(args);
  if (!out) return fail(std::move(out.error()));
  if (out->code == 0) {
    // Only the first 8 characters of the stash's first-parent hash are shown.
    return Done{"Created branch " + name + " at " + (*entry)->first_parent.substr(0, 8) +
                " from " + (*entry)->selector +
                " and checked it out: the stash's changes are in the working tree, and the stash "
                "is dropped."};
  }
  auto current = local::current_branch(ctx);
  if (!current) return fail(std::move(current.error()));
  // If the new branch is now the current one, git created and checked it out before failing, and
  // that selects the wording in branch_failed.
  return stash::branch_failed(args, *out, name, *current == name, ctx);
}

}  // namespace vyn::ops
