// Turning an operation request into a named, runnable operation before anything is queued: the
// checks that need no repository, the title (fixed now, or made later from HEAD and what is in
// progress), and the run closure holding copies of the fields the kind's git steps need. Pure:
// no git, no lock, no repository state. Also the read-only questions the operation body asks of
// a request. Safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dto/danger.h"
#include "core/dto/op_request.h"
#include "core/error.h"
#include "core/git/head_info.h"
#include "core/git/in_progress.h"
#include "core/ops/context.h"
#include "core/ops/outcome.h"

namespace vyn::ops {

// What a title is made from: the checked-out branch ("detached HEAD" when there is none; "HEAD"
// when the operation is named before HEAD was read) and what git has in progress.
struct TitleContext {
  std::string current;
  std::optional<git::progress::InProgressKind> in_progress;
};

using TitleFn = std::move_only_function<std::string(const TitleContext&)>;
// Runs the kind's git steps with the operation's context and the dangers the user confirmed.
using RunFn = std::move_only_function<StepResult(const OpContext&, std::vector<dto::Danger>)>;

// A prepared operation; each closure is called at most once.
struct PreparedOp {
  TitleFn title;
  RunFn run;
};

// The request's checks in the kind's order; the first failure is the result.
Result<PreparedOp> prepare(const dto::OpRequest& request);

// bad_request "“{name}” is not a {kind}." for an empty name or one starting with "-".
Result<void> check_not_option(std::string_view name, std::string_view kind);
// bad_request unless the text is 40 or 64 lower-case hexadecimal digits.
Result<void> check_full_hash(std::string_view text);
// bad_request for a parent number 0.
Result<void> check_mainline(std::optional<std::uint32_t> mainline);

// A title that ignores its context.
TitleFn fixed_title(std::string title);

// The expected HEAD the body compares with HEAD now, and whether strictly.
struct ExpectedHead {
  const git::HeadInfo* head;
  bool strict;
};
std::optional<ExpectedHead> expected_head(const dto::OpRequest& request,
                                          const std::optional<std::string>& current);
// The remote the request writes to, or none.
std::optional<std::string> pushes_to(const dto::OpRequest& request);
// Whether unmerged files left by an earlier step must keep the request from starting.
bool blocked_by_conflicts(const dto::OpRequest& request,
                          const std::optional<std::string>& current);

}  // namespace vyn::ops
