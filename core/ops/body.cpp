#include "core/ops/body.h"

#include "core/ops/after_kill.h"
#include "core/ops/checks.h"
#include "core/ops/danger.h"
#include "core/ops/local.h"
#include "core/ops/progress_collector.h"

namespace vyn::ops {
namespace {

void name_op(OpContext& ctx, std::string title) {
  ctx.title = title;
  if (const auto& log = ctx.runner.log()) log->name_op(ctx.op_id, std::move(title));
}

}  // namespace

OpResult run_body(OpContext& ctx, const dto::OpRequest& request,
                  const std::vector<dto::Confirmed>& confirmed, PreparedOp prepared,
                  BodyHooks& hooks) {
  // The worktree the user saw, before HEAD is read; a refusal is still named, with "HEAD".
  auto worktree = check_worktree(ctx, request);
  if (!worktree) return OpResult{std::nullopt, std::move(worktree.error())};
  if (*worktree) {
    std::string title = prepared.title(TitleContext{"HEAD", std::nullopt});
    name_op(ctx, title);
    return OpResult{std::move(title), Refused{std::move(**worktree)}};
  }

  auto current = local::current_branch(ctx);
  if (!current) return OpResult{std::nullopt, std::move(current.error())};
  auto in_progress = progress::read_kind(ctx);
  if (!in_progress) return OpResult{std::nullopt, std::move(in_progress.error())};

  std::string title =
      prepared.title(TitleContext{current->value_or("detached HEAD"), *in_progress});
  name_op(ctx, title);
  const auto with_title = [&title](OpEnd end) { return OpResult{title, std::move(end)}; };

  auto refused = check_before_run(ctx, request, *current, *in_progress);
  if (!refused) return with_title(std::move(refused.error()));
  if (*refused) return with_title(Refused{std::move(**refused)});

  auto dangers = danger_list(ctx, request);
  if (!dangers) return with_title(std::move(dangers.error()));
  if (!all_confirmed(*dangers, confirmed)) return with_title(NeedsConfirmation{std::move(*dangers)});

  if (auto published = hooks.publish_running(title); !published) {
    return with_title(std::move(published.error()));
  }
  hooks.started();
  hooks.stoppable(ctx.stop);
  OpEnd end = to_end(prepared.run(ctx, std::move(*dangers)));
  hooks.not_stoppable();
  if (ctx.stop->is_set() && !ctx.outran_stop) {
    end = after_stop(std::move(end));
  } else if (const int signal = ctx.stop->killed()) {
    end = after_kill(std::move(end), signal, ctx);
  }
  return with_title(std::move(end));
}

}  // namespace vyn::ops
