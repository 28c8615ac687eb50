// How one operation's git steps end, how the operation as a whole ends, and the reply the page
// gets for it. Plain values and pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/dto/danger.h"
#include "core/dto/op_outcome.h"
#include "core/error.h"
#include "core/repo/snapshot.h"

namespace vyn::ops {

// What a kind's git steps report when they do not end with a CoreError.
struct Done {
  std::string message;
  bool operator==(const Done&) const = default;
};
struct DoneWithDetail {
  std::string message;
  std::optional<std::string> detail;
  std::vector<dto::OpHint> hints;
  bool operator==(const DoneWithDetail&) const = default;
};
// git left its merge, rebase, cherry-pick or revert in progress with unmerged files.
struct Stopped {
  std::string message;
  std::optional<std::string> detail;
  std::vector<dto::OpHint> hints;
  bool operator==(const Stopped&) const = default;
};
struct Failed {
  std::string message;
  std::optional<std::string> detail;
  std::vector<dto::OpHint> hints;
  bool operator==(const Failed&) const = default;
};

using StepOutcome = std::variant<Done, DoneWithDetail, Stopped, Failed>;
using StepResult = Result<StepOutcome>;

// The dangers that were not all confirmed: nothing ran.
struct NeedsConfirmation {
  std::vector<dto::Danger> dangers;
  bool operator==(const NeedsConfirmation&) const = default;
};
// A check before the run said no: nothing ran.
struct Refused {
  std::string message;
  bool operator==(const Refused&) const = default;
};

// How the operation as a whole ended.
using OpEnd = std::variant<Done, DoneWithDetail, Stopped, Failed, NeedsConfirmation, Refused,
                           CoreError>;

// What the operation body hands back: the title (absent when it failed before naming the
// operation) and how it ended.
struct OpResult {
  std::optional<std::string> title;
  OpEnd end;
};

OpEnd to_end(StepResult result);

// The end of an operation whose stop flag was found set once its steps were over: failed with
// "Stopped.". What the steps had reported stays readable in the detail: a step that had already
// done its work says so there (its message, then its detail on the next line), so the user does
// not repeat an operation that took place.
OpEnd after_stop(OpEnd end);

// `end` given way to a failure with `message`, what the steps had reported kept readable in the
// detail as after_stop() keeps it. Refusals and unconfirmed dangers, which end before anything
// runs, stay as they are.
OpEnd failed_instead(OpEnd end, std::string message);

// The reply for an operation that did not end with a CoreError. Make-active hints that name the
// snapshot's active worktree are dropped: the user is already there.
dto::OpOutcome assemble_outcome(std::uint64_t op_id, std::string title, OpEnd end,
                                std::optional<std::pair<std::uint64_t, std::uint64_t>> log_writes,
                                repo::Snapshot snapshot);

}  // namespace vyn::ops
