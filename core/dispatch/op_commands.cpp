// run_op and stop_op: a request takes its turn in its client's order, and a prepared request is
// handed to the operation task, whose reply it waits for.
#include "core/dispatch/commands.h"
#include "core/dispatch_args.h"
#include "core/ops/op_task.h"
#include "core/ops/order.h"
#include "core/ops/prepare.h"
#include "core/repo/manager.h"

namespace vyn::dispatch {

Result<json> run_op(const CorePtr& core, json args) {
  auto read = parse_run_op_args(std::move(args));
  if (!read.args) {
    // The client's later requests must not wait for a number that will never run.
    if (read.number) {
      if (auto manager = core->repos()) {
        ops::release_number(**manager, read.number->repo_id, read.number->client_id,
                            read.number->client_seq);
      }
    }
    return fail(std::move(read.args.error()));
  }
  dto::RunOpArgs& op = *read.args;
  auto manager = core->repos();
  if (!manager) return fail(std::move(manager.error()));

  // Refusals come back only in the request's turn, so they keep the client's order too.
  auto prepared = ops::prepare(op.request);
  auto repo = (*manager)->get(op.repo_id);
  if (!repo) return fail(std::move(repo.error()));

  ops::OrderTicket ticket((*repo)->client_orders.of(op.client_id), op.client_seq);
  ticket.take_turn();
  if (!prepared) {
    ticket.finish();
    return fail(std::move(prepared.error()));
  }

  Result<dto::OpOutcome> outcome = fail(ErrorCode::io, "The operation stopped unexpectedly.");
  try {
    outcome = ops::run_op_task(ops::OpTaskInput{*manager, *repo, std::move(op.request),
                                                std::move(op.confirmed), std::move(*prepared),
                                                std::move(ticket)});
  } catch (const std::exception& e) {
    outcome = fail(ErrorCode::io, "The operation stopped unexpectedly.", std::string(e.what()));
  }
  if (!outcome) return fail(std::move(outcome.error()));
  return encode_reply([&] { return dto::to_value(*outcome); });
}

Result<json> stop_op(const CorePtr& core, const dto::StopOpArgs& args) {
  auto manager = core->repos();
  if (!manager) return fail(std::move(manager.error()));
  auto stopped = ops::stop_op(**manager, args.repo_id, args.op_id);
  if (!stopped) return fail(std::move(stopped.error()));
  return json(*stopped);
}

}  // namespace vyn::dispatch
