// The operation body: checks that the view the user acted on still stands, names the operation,
// asks what it could destroy and whether all of that was confirmed, then runs the kind's git
// steps, stoppable, and turns a stop into "Stopped.". What it needs of the open repository
// (publishing the running operation, the started flag, the stop handle) comes through BodyHooks,
// which the operation task provides. Runs on the task's thread; blocks until the steps are over.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/dto/op_request.h"
#include "core/dto/run_op_args.h"
#include "core/error.h"
#include "core/git/stop.h"
#include "core/ops/context.h"
#include "core/ops/outcome.h"
#include "core/ops/prepare.h"

namespace vyn::ops {

class BodyHooks {
 public:
  virtual ~BodyHooks() = default;
  // Publishes the running-op record with this title; an error (the repository was closed) ends
  // the body before anything runs.
  virtual Result<void> publish_running(const std::string& title) = 0;
  // The git steps are about to run: the task refreshes the repository afterwards.
  virtual void started() = 0;
  // From here until not_stoppable(), a stop request for this op sets `stop`.
  virtual void stoppable(const std::shared_ptr<git::Stop>& stop) = 0;
  virtual void not_stoppable() = 0;
};

// Carries out one operation in `ctx` (made by make_context for this request). Every command it
// runs before the kind's steps is a read; the prepared closures are consumed.
OpResult run_body(OpContext& ctx, const dto::OpRequest& request,
                  const std::vector<dto::Confirmed>& confirmed, PreparedOp prepared,
                  BodyHooks& hooks);

}  // namespace vyn::ops
