// The git steps of continue, abort and skip: they go on with, give up or step over the merge,
// rebase, cherry-pick or revert that git has in progress.
#include "core/ops/explain.h"
#include "core/ops/local.h"
#include "core/ops/progress_collector.h"
#include "core/text.h"
#include "core/utf8.h"

namespace vyn::ops::progress {

// True when any one of three phrases appears anywhere in the text. These are substring matches, so
// the caller decides which operation's output it hands in.
bool comes_out_empty(std::string_view text) {
  return text.find("is now empty") != std::string_view::npos ||
         text.find("No changes - did you forget to use 'git add'?") != std::string_view::npos ||
         text.find("nothing to commit") != std::string_view::npos;
}

}  // namespace vyn::ops::progress

namespace vyn::ops {
namespace {

using git::progress::InProgressKind;

// Groups of paths staged per command, so that thousands of conflicts never make one huge line.
constexpr std::size_t kAddGroup = 100;

// Standard error comes first, right-trimmed, then a line feed, then standard output decoded
// lossily. The whole is trimmed, so an empty standard error leaves no leading blank line.
std::string joined(const git::GitOutput& out) {
  std::string text(text::trim_end(out.err));
  text += '\n';
  utf8::append_lossy(text, out.out);
  return std::string(text::trim(text));
}

std::string continue_detail(const git::GitOutput& out) {
  // With nothing on standard error, only standard output is shown, decoded lossily. Otherwise both
  // streams are shown, as joined gives them.
  if (text::is_blank(out.err)) return utf8::lossy(out.out);
  return joined(out);
}

// Builds git's arguments from the kind's word; for example, cherry_pick with "--continue" gives
// {"cherry-pick", "--continue", "--no-edit"}. The --no-edit flag keeps git from opening an editor
// for the message, and merge and rebase never get it.
std::vector<std::string> command(InProgressKind kind, std::string_view action) {
  std::vector<std::string> args = {std::string(progress::kind_word(kind)), std::string(action)};
  if (action == "--continue" &&
      (kind == InProgressKind::cherry_pick || kind == InProgressKind::revert)) {
    args.push_back("--no-edit");
  }
  return args;
}

// Read errors pass through unchanged. No operation in progress becomes the nothing_to_do error, so
// each step below can rely on a kind.
Result<InProgressKind> kind_now(const OpContext& ctx) {
  auto kind = progress::read_kind(ctx);
  if (!kind) return fail(std::move(kind.error()));
  if (!*kind) return fail(progress::nothing_in_progress());
  return **kind;
}

}  // namespace

StepResult run_continue(const OpContext& ctx) {
  auto kind = kind_now(ctx);
  if (!kind) return fail(std::move(kind.error()));
  const std::string word(progress::kind_word(*kind));

  auto conflicted = progress::unmerged_paths(ctx);
  if (!conflicted) return fail(std::move(conflicted.error()));
  // Stages every unmerged path in groups of kAddGroup: 250 paths run three add commands of 100,
  // 100 and 50. --literal-pathspecs makes git take each name as it is, not as a pattern. A failing
  // group returns before --continue runs.
  for (std::size_t at = 0; at < conflicted->size(); at += kAddGroup) {
    std::vector<std::string> add = {"--literal-pathspecs", "add", "--"};
    const std::size_t end = std::min(conflicted->size(), at + kAddGroup);
    add.insert(add.end(), conflicted->begin() + at, conflicted->begin() + end);
    auto out = ctx.write(add);
    if (!out) return fail(std::move(out.error()));
    if (out->code != 0) return explain::explain(add, *out);
  }

  const auto args = command(*kind, "--continue");
  auto out = ctx.write(args);
  if (!out) return fail(std::move(out.error()));
  // The state is read again after --continue because the exit code alone does not tell whether git
  // finished, stopped on new conflicts or stopped for another reason.
  auto after = progress::read_kind(ctx);
  if (!after) return fail(std::move(after.error()));
  const std::string detail = continue_detail(*out);

  if (!*after) {
    // Nothing is left in progress, but git failed, so the step is explained as a failure instead
    // of being reported as done.
    if (out->code != 0) return explain::explain(args, *out);
    auto branch = local::current_branch(ctx);
    if (!branch) return fail(std::move(branch.error()));
    if (*kind == InProgressKind::rebase && *branch) return Done{"Finished rebasing " + **branch + "."};
    return Done{"Finished the " + word + ": it is committed."};
  }

  auto left = progress::unmerged_paths(ctx);
  if (!left) return fail(std::move(left.error()));
  // Conflicts remain, so the step is reported as stopped rather than failed, with git's output as
  // the detail.
  if (!left->empty()) return Stopped{local::stopped_message(**after), detail, {}};
  if (out->code == 0) {
    return DoneWithDetail{"Continued the " + word +
                              "; git stopped again without conflicts. It is still in progress: "
                              "continue it, or abort it.",
                          detail, {}};
  }
  const std::string text = explain::output_text(*out);
  auto files = progress::state_files(ctx);
  if (!files) return fail(std::move(files.error()));
  // The Skip hint needs the commit git stopped at. Without state files or a stopped commit, the
  // empty-commit case is not offered, and the step falls through to the known failure or the
  // generic wording.
  const auto stopped = *files ? (*files)->stopped_commit(**after) : std::nullopt;
  // Merges are left out because run_skip refuses a merge, so a Skip hint would lead nowhere.
  if (progress::comes_out_empty(text) && *kind != InProgressKind::merge && stopped) {
    return Failed{"With the conflicts resolved this way the commit being applied has no changes "
                  "left (they are already here), and git will not continue with an empty commit: "
                  "skip this commit, or abort the " + word + ".",
                  detail, {dto::OpHint{dto::OpHint::Skip{*stopped}}}};
  }
  auto known = explain::known_failure(args, text);
  return Failed{known ? std::move(*known) : local::stopped_without_conflicts(**after), detail, {}};
}

StepResult run_abort(const OpContext& ctx) {
  auto kind = kind_now(ctx);
  if (!kind) return fail(std::move(kind.error()));
  const std::string word(progress::kind_word(*kind));
  const auto args = command(*kind, "--abort");
  auto out = ctx.write(args);
  if (!out) return fail(std::move(out.error()));
  if (out->code != 0) return explain::explain(args, *out);
  const std::string text = explain::output_text(*out);
  // When git's output holds this phrase, the step still counts as done, says that nothing was
  // rolled back, and carries git's trimmed output as the detail.
  if (text.find("You seem to have moved HEAD") != std::string::npos) {
    return DoneWithDetail{"Stopped the " + word +
                              ", without going back: commits were made since it started (HEAD "
                              "moved), so git leaves them as they are.",
                          std::string(text::trim(text)), {}};
  }
  auto branch = local::current_branch(ctx);
  if (!branch) return fail(std::move(branch.error()));
  // Without a current branch, for example on a detached HEAD, the message says "HEAD".
  return Done{"Aborted the " + word + ": " + branch->value_or("HEAD") +
              " is back as it was before it."};
}

StepResult run_skip(const OpContext& ctx) {
  auto kind = kind_now(ctx);
  if (!kind) return fail(std::move(kind.error()));
  // Refused before any git command runs, so nothing is changed.
  if (*kind == InProgressKind::merge) {
    return Failed{"A merge has no commit to skip: continue it, or abort it.", std::nullopt, {}};
  }
  const std::string word(progress::kind_word(*kind));
  const auto args = command(*kind, "--skip");
  auto out = ctx.write(args);
  if (!out) return fail(std::move(out.error()));
  auto after = progress::read_kind(ctx);
  if (!after) return fail(std::move(after.error()));
  // Unlike continue, the detail here always holds both streams, through joined.
  const std::string detail = joined(*out);
  if (!*after) {
    if (out->code != 0) return explain::explain(args, *out);
    return Done{"Skipped the commit; the " + word + " is finished."};
  }
  auto left = progress::unmerged_paths(ctx);
  if (!left) return fail(std::move(left.error()));
  if (!left->empty()) return Stopped{local::stopped_message(**after), detail, {}};
  // Checked only after the conflict check, so a failing skip that left conflicts is still reported
  // as stopped.
  if (out->code != 0) return explain::explain(args, *out);
  return DoneWithDetail{"Skipped the commit; git stopped again without conflicts. The " + word +
                            " is still in progress: continue it, or abort it.",
                        detail, {}};
}

}  // namespace vyn::ops
