// The operation task: queues one prepared operation on its repository's op queue behind the
// operations (and deferred fetches) already there, runs its body with the open repository behind
// the body's hooks, brings the repository up to date afterwards and assembles the reply. Also
// the stop of a running operation and the release of a client's order number.
// Runs on the caller's thread and blocks until the operation and its refresh are over; safe to
// run for several operations at once (the op queue orders them).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/dto/op_outcome.h"
#include "core/dto/op_request.h"
#include "core/dto/run_op_args.h"
#include "core/error.h"
#include "core/ops/order.h"
#include "core/ops/prepare.h"

namespace vyn::repo {
class Repo;
class RepoManager;
}  // namespace vyn::repo

namespace vyn::ops {

// After an operation, how long its refresh waits for the status read it asked for.
inline constexpr std::chrono::milliseconds kStatusWait{2000};

struct OpTaskInput {
  std::shared_ptr<repo::RepoManager> manager;
  std::shared_ptr<repo::Repo> repo;
  dto::OpRequest request;
  std::vector<dto::Confirmed> confirmed;
  PreparedOp prepared;
  // The client's number; finished once the operation stands in the op queue, and on every
  // earlier way out.
  OrderTicket ticket;
};

// The reply of run_op for one prepared request, or the error that is the reply.
Result<dto::OpOutcome> run_op_task(OpTaskInput input);

// Shows the repository's waiting count in the running operation's record, publishing when it
// changed. Nothing is published when no operation runs.
void publish_waiting_ops(repo::RepoManager& manager, repo::Repo& repo);

// Stops the repository's running operation when its id is `op_id`: true when it was running
// (its stop flag is now set), false otherwise; unknown_repo when the repository is not open.
Result<bool> stop_op(const repo::RepoManager& manager, std::uint32_t repo_id,
                     std::uint64_t op_id);

// Counts the client's number as finished on the repository, when that is open, so that the
// client's later requests do not wait for it.
void release_number(const repo::RepoManager& manager, std::uint32_t repo_id,
                    std::string_view client_id, std::uint64_t n);

}  // namespace vyn::ops
