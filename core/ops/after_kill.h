// How an operation ends when one of its git runs was killed from elsewhere (a signal the app did
// not send): git had no chance to say what it had done, or to undo it, so the outcome says what
// it left, as read once git has ended. Reads through the operation's runner on the body's thread.
#pragma once

#include <string>

#include "core/error.h"
#include "core/ops/context.h"
#include "core/ops/outcome.h"

namespace vyn::ops {

// What the working folder is left with, as a clause: the merge, rebase, cherry-pick or revert in
// progress (or none), the staged, unstaged and conflicted files, and where HEAD is; then, as a
// sentence of its own, a lock file git left in the way.
Result<std::string> left_behind(const OpContext& ctx);

// `end` of an operation one of whose git runs `signal` ended: failed with "git was stopped by a
// signal (…) before it was done. It left …", what the steps had reported kept in the detail.
OpEnd after_kill(OpEnd end, int signal, const OpContext& ctx);

}  // namespace vyn::ops
