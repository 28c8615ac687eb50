// Telling a merge, rebase, cherry-pick or revert that stopped half-way from one that failed, and
// the wordings of such stops.
#include "core/ops/local.h"

#include "core/ops/explain.h"
#include "core/ops/progress_collector.h"
#include "core/repo/repo.h"
#include "core/text.h"

namespace vyn::ops::local {

using git::progress::InProgressKind;

// A failed state-file read counts as nothing in progress, as do missing state files.
std::optional<InProgressKind> in_progress_kind(const OpContext& ctx) {
  auto files = progress::state_files(ctx);
  if (!files || !*files) return std::nullopt;
  return (*files)->kind();
}

// Exit 0 gives Ran with git's output; otherwise git's explained outcome, reworded when this run
// left an operation in progress: Stopped with unmerged paths, or a Failed that names the kind
// without them.
Result<Judged> judge_stop(const std::vector<std::string>& args, const OpContext& ctx,
                          bool progress) {
  // Read before the command, which may itself create the state files.
  const auto before = in_progress_kind(ctx);
  auto out = progress ? ctx.network(args) : ctx.write(args);
  if (!out) return fail(std::move(out.error()));
  if (out->code == 0) return Ran{std::move(*out)};

  StepOutcome explained = explain::explain(args, *out);
  // Something that was in progress before this run is not this run's stop.
  const auto after = before ? std::nullopt : in_progress_kind(ctx);
  if (std::holds_alternative<Done>(explained)) {
    // Only a cherry-pick this run started is quit.
    if (after == InProgressKind::cherry_pick) {
      // git leaves an emptied cherry-pick in progress although there is nothing to go on with.
      auto quit = ctx.write({"cherry-pick", "--quit"});
      // The quit's exit code is not checked; only a failure to run it fails the step.
      if (!quit) return fail(std::move(quit.error()));
    }
    return explained;
  }
  const auto* failed = std::get_if<Failed>(&explained);
  // Other outcomes, and failures that left nothing new in progress, pass through unchanged.
  if (!failed || !after) return explained;

  auto unmerged = ctx.read({"ls-files", "--unmerged", "-z"});
  if (!unmerged) return fail(std::move(unmerged.error()));
  // A failed listing or empty output counts as no conflicts.
  if (unmerged->code == 0 && !unmerged->out.empty()) {
    return StepOutcome{Stopped{stopped_message(*after), failed->detail, {}}};
  }
  return StepOutcome{Failed{stopped_without_conflicts(*after), failed->detail, {}}};
}

// Under incoming_mutex, stores the incoming commit with name, or clears it when the kind or commit
// is unknown; with no state files or no repo nothing changes, and only a failed state-file read is
// an error.
Result<void> remember_incoming(const OpContext& ctx, std::string_view name) {
  auto files = progress::state_files(ctx);
  if (!files) return fail(std::move(files.error()));
  if (!*files) return {};
  std::optional<std::string> commit;
  if (const auto kind = (*files)->kind()) commit = (*files)->incoming_commit(*kind);
  if (!ctx.repo) return {};
  std::lock_guard lock(ctx.repo->incoming_mutex);
  if (commit) {
    ctx.repo->incoming = git::progress::IncomingName{std::move(*commit), std::string(name)};
  } else {
    ctx.repo->incoming.reset();
  }
  return {};
}

std::string stopped_message(InProgressKind kind) {
  const std::string word(progress::kind_word(kind));
  return "The " + word + " stopped on conflicts. Resolve them, then continue the " + word +
         ", or abort it.";
}

std::string stopped_without_conflicts(InProgressKind kind) {
  // Only merges get the hook wording.
  if (kind == InProgressKind::merge) {
    return "A hook stopped the merge commit; the merge is staged and not committed.";
  }
  return "The " + std::string(progress::kind_word(kind)) +
         " stopped without conflicts (git says why below). It is still in progress: continue "
         "it, or abort it.";
}

// Without git's autostash-conflict phrase the outcome is returned as is; with it, Done and
// DoneWithDetail get the note appended and the trimmed output as detail, and any other outcome is
// returned unchanged.
StepOutcome autostash_note(StepOutcome outcome, const git::GitOutput& output) {
  const std::string text = explain::output_text(output);
  if (text.find("Applying autostash resulted in conflicts") == std::string::npos) return outcome;
  const auto note = [](const std::string& message) {
    return message +
           " Your uncommitted changes could not be put back cleanly: they are kept in the stash, "
           "and git left its attempt, with conflicts, in the working tree.";
  };
  const std::string detail(text::trim(text));
  if (const auto* done = std::get_if<Done>(&outcome)) {
    return DoneWithDetail{note(done->message), detail, {}};
  }
  if (auto* with = std::get_if<DoneWithDetail>(&outcome)) {
    with->message = note(with->message);
    with->detail = detail;
  }
  return outcome;
}

}  // namespace vyn::ops::local
