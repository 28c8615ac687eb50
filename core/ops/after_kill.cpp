#include "core/ops/after_kill.h"

#include "core/git/killed.h"
#include "core/git/status.h"
#include "core/ops/file_list.h"
#include "core/ops/local.h"
#include "core/ops/progress_collector.h"

namespace vyn::ops {
namespace {

std::string counted(std::size_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "with 1 staged file and 2 files with conflicts", or "and no uncommitted changes".
Result<std::string> files_left(const OpContext& ctx) {
  auto out = ctx.read(git::status::tracked_status_args());
  if (!out) return fail(std::move(out.error()));
  if (out->code != 0) return fail(git::git_failed(git::status::tracked_status_args(), out->code, out->err));
  std::size_t staged = 0, unstaged = 0, conflicted = 0;
  for (const auto& entry : git::status::parse_files(out->out)) {
    if (entry.status == git::status::FileStatus::unmerged) {
      ++conflicted;
      continue;
    }
    if (entry.staged) ++staged;
    if (entry.unstaged) ++unstaged;
  }
  std::vector<std::string> parts;
  if (staged) parts.push_back(counted(staged, "staged file", "staged files"));
  if (unstaged) {
    parts.push_back(counted(unstaged, "changed file that is not staged",
                            "changed files that are not staged"));
  }
  if (conflicted) parts.push_back(counted(conflicted, "file with conflicts", "files with conflicts"));
  if (parts.empty()) return std::string("and no uncommitted changes");
  return "with " + explain::file_list(parts);
}

Result<std::string> head_left(const OpContext& ctx) {
  auto branch = local::current_branch(ctx);
  if (!branch) return fail(std::move(branch.error()));
  auto head = local::head_commit(ctx);
  if (!head) return fail(std::move(head.error()));
  if (!*head) return "the branch " + branch->value_or("HEAD") + " has no commits yet";
  if (!*branch) return "HEAD is detached at " + short_hash(**head);
  return "HEAD is at " + short_hash(**head) + " on " + **branch;
}

}  // namespace

Result<std::string> left_behind(const OpContext& ctx) {
  auto kind = progress::read_kind(ctx);
  if (!kind) return fail(std::move(kind.error()));
  auto files = files_left(ctx);
  if (!files) return fail(std::move(files.error()));
  auto head = head_left(ctx);
  if (!head) return fail(std::move(head.error()));
  auto blocked = local::index_blocked(ctx);
  if (!blocked) return fail(std::move(blocked.error()));

  std::string said =
      *kind ? "a " + std::string(progress::kind_word(**kind)) + " in progress (continue it, or abort it), "
            : std::string("no merge, rebase, cherry-pick or revert in progress, ");
  said += *files + "; " + *head + ".";
  if (*blocked) said += " " + (*blocked)->message;
  return said;
}

OpEnd after_kill(OpEnd end, int signal, const OpContext& ctx) {
  std::string message = git::killed_text(signal) + " before it was done.";
  auto left = left_behind(ctx);
  if (left) {
    message += " It left " + *left;
  } else {
    message += " What it left could not be read: " + left.error().message;
  }
  return failed_instead(std::move(end), std::move(message));
}

}  // namespace vyn::ops
