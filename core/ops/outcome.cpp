/*
 * Turns an operation's end into the client's reply: to_end lifts a step's result into an end,
 * failed_instead and after_stop recast an end as a failure while keeping what it said as detail,
 * and assemble_outcome maps each kind of end onto a status and fields, then drops hints that would
 * activate the worktree already active.
 */
#include "core/ops/outcome.h"

#include "core/repo/paths.h"

namespace vyn::ops {
namespace {

std::vector<dto::OpHint> without_active(std::vector<dto::OpHint> hints,
                                        const std::string& active) {
  std::vector<dto::OpHint> kept;
  for (auto& hint : hints) {
    if (const auto* make = std::get_if<dto::OpHint::MakeActive>(&hint.variant)) {
      // Only the hint's path is canonicalized; the active path is compared as given.
      if (repo::paths_equal(repo::canonical(make->worktree), active)) continue;
    }
    kept.push_back(std::move(hint));
  }
  return kept;
}

}  // namespace

OpEnd to_end(StepResult result) {
  // A failed step result ends the operation with its error.
  if (!result) return std::move(result.error());
  return std::visit([](auto&& v) -> OpEnd { return std::move(v); }, std::move(*result));
}

OpEnd after_stop(OpEnd end) { return failed_instead(std::move(end), "Stopped."); }

OpEnd failed_instead(OpEnd end, std::string message) {
  std::optional<std::string> detail;
  if (auto* done = std::get_if<Done>(&end)) {
    // Done's message becomes the failure's detail.
    detail = std::move(done->message);
  } else if (auto* with = std::get_if<DoneWithDetail>(&end)) {
    detail = std::move(with->message);
    // For example, DoneWithDetail{"Pushed", "3 commits"} gives the detail "Pushed\n3 commits"; an
    // empty detail adds no newline.
    if (with->detail && !with->detail->empty()) *detail += "\n" + *with->detail;
  } else if (auto* stopped = std::get_if<Stopped>(&end)) {
    // Stopped and Failed keep only their detail; their message gives way to the new one.
    detail = std::move(stopped->detail);
  } else if (auto* failed = std::get_if<Failed>(&end)) {
    detail = std::move(failed->detail);
  } else if (auto* error = std::get_if<CoreError>(&end)) {
    detail = error->detail.value_or("");
  } else {
    // Refusals and unconfirmed dangers end before anything runs: no stop reaches them.
    return end;
  }
  // Hints of the replaced end are dropped.
  return Failed{std::move(message), std::move(detail), {}};
}

dto::OpOutcome assemble_outcome(std::uint64_t op_id, std::string title, OpEnd end,
                                std::optional<std::pair<std::uint64_t, std::uint64_t>> log_writes,
                                repo::Snapshot snapshot) {
  dto::OpOutcome out;
  out.op_id = op_id;
  out.title = std::move(title);
  // Without log writes, log_from and log_to keep their defaults.
  if (log_writes) {
    out.log_from = log_writes->first;
    out.log_to = log_writes->second;
  }
  std::visit(
      [&out](auto&& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Done>) {
          out.status = dto::OpStatus::done;
          out.message = std::move(v.message);
        } else if constexpr (std::is_same_v<T, DoneWithDetail>) {
          out.status = dto::OpStatus::done;
          out.message = std::move(v.message);
          out.detail = std::move(v.detail);
          out.hints = std::move(v.hints);
        } else if constexpr (std::is_same_v<T, Stopped>) {
          out.status = dto::OpStatus::stopped;
          out.message = std::move(v.message);
          out.detail = std::move(v.detail);
          out.hints = std::move(v.hints);
        } else if constexpr (std::is_same_v<T, Failed>) {
          out.status = dto::OpStatus::failed;
          out.message = std::move(v.message);
          out.detail = std::move(v.detail);
          out.hints = std::move(v.hints);
        } else if constexpr (std::is_same_v<T, NeedsConfirmation>) {
          out.status = dto::OpStatus::needs_confirmation;
          for (const auto& d : v.dangers) {
            // Danger messages are joined with single spaces, with none before the first.
            if (!out.message.empty()) out.message += ' ';
            out.message += d.message;
          }
          out.dangers = std::move(v.dangers);
        } else if constexpr (std::is_same_v<T, Refused>) {
          // A refusal reads as a failure with no detail or hints.
          out.status = dto::OpStatus::failed;
          out.message = std::move(v.message);
        } else {
          // An error is the command's reply, never an outcome; reaching here is a caller's slip,
          // reported rather than hidden.
          out.status = dto::OpStatus::failed;
          out.message = std::move(v.message);
          out.detail = std::move(v.detail);
        }
      },
      std::move(end));
  // Runs before the snapshot moves into out, while active_worktree can still be read; only the
  // branches above set hints, so Done and Refused yield none.
  out.hints = without_active(std::move(out.hints), snapshot.active_worktree);
  out.snapshot = std::move(snapshot);
  return out;
}

}  // namespace vyn::ops
