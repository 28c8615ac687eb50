// run_op and stop_op. The operations themselves arrive with the operations subsystem; until
// then run_op reads its arguments and refuses plainly, and stop_op answers from the record of
// the running operation, which nothing fills yet.
#include "core/dispatch/commands.h"
#include "core/dispatch_args.h"

namespace vyn::dispatch {

Result<json> run_op(const CorePtr& core, json args) {
  auto read = parse_run_op_args(std::move(args));
  if (!read.args) return fail(std::move(read.args.error()));
  auto manager = core->repos();
  if (!manager) return fail(std::move(manager.error()));
  auto repo = (*manager)->get(read.args->repo_id);
  if (!repo) return fail(std::move(repo.error()));
  return fail(ErrorCode::io, "Operations are not available in this build yet.");
}

Result<json> stop_op(const CorePtr& core, const dto::StopOpArgs& args) {
  auto repo = find_repo(*core, args.repo_id);
  if (!repo) return fail(std::move(repo.error()));
  std::shared_ptr<git::Stop> stop;
  {
    std::lock_guard lock((*repo)->running_op_mutex);
    const auto& running = (*repo)->running_op;
    if (running && running->first == args.op_id) stop = running->second;
  }
  if (!stop) return json(false);
  stop->signal();
  return json(true);
}

}  // namespace vyn::dispatch
