/*
 * Runs an operation's git commands and builds its context. read, read_in and write differ only in
 * folder and write flag. network adds a progress reporter and both time limits. make_context gives
 * each operation a fresh stop tied into its runner.
 */
#include "core/ops/context.h"

#include "core/dto/op_request.h"
#include "core/ops/progress_collector.h"
#include "core/repo/repo.h"

namespace vyn::ops {

Result<git::GitOutput> OpContext::read(const std::vector<std::string>& args) const {
  return runner.run(cwd, args, /*write=*/false);
}

Result<git::GitOutput> OpContext::read_in(const std::filesystem::path& folder,
                                          const std::vector<std::string>& args) const {
  return runner.run(folder, args, /*write=*/false);
}

Result<git::GitOutput> OpContext::write(const std::vector<std::string>& args) const {
  return runner.run(cwd, args, /*write=*/true);
}

Result<git::GitOutput> OpContext::network(const std::vector<std::string>& args) const {
  // A new Progress for each network run, tagged with op and repository ids, so git's progress
  // lines reach the sink as this operation's.
  auto progress = std::make_shared<Progress>(sink, op_id, repo_id);
  return runner.run_with_progress(cwd, args, /*write=*/true, progress_shim(std::move(progress)),
                                  nullptr, idle_limit, total_limit);
}

std::filesystem::path OpContext::active_worktree() const {
  if (repo) return repo->worktree();
  return cwd;
}

bool runs_in_root(const dto::OpRequest& request) {
  return std::holds_alternative<dto::OpRequest::WorktreeAdd>(request.body) ||
         std::holds_alternative<dto::OpRequest::WorktreeRemove>(request.body) ||
         std::holds_alternative<dto::OpRequest::WorktreePrune>(request.body);
}

OpContext make_context(ContextInit init, const dto::OpRequest& request) {
  OpContext ctx;
  ctx.stop = std::make_shared<git::Stop>();
  // The stop is made first because the runner is built around it.
  ctx.runner = init.repo_runner.for_op(init.op_id, ctx.stop);
  // Must come before init.root is moved on the next line.
  ctx.cwd = runs_in_root(request) ? init.root : init.active_worktree;
  ctx.root = std::move(init.root);
  ctx.git_dir = std::move(init.git_dir);
  ctx.sink = std::move(init.sink);
  ctx.repo_id = init.repo_id;
  ctx.op_id = init.op_id;
  ctx.repo = std::move(init.repo);
  return ctx;
}

std::string short_hash(std::string_view text) {
  // Byte 8 must not be a UTF-8 continuation byte (top bits 10), so no character is cut. A
  // 40-character hex hash keeps its first 8; any other text comes back whole.
  if (text.size() > 8 && (static_cast<unsigned char>(text[8]) & 0xC0) != 0x80) {
    return std::string(text.substr(0, 8));
  }
  return std::string(text);
}

}  // namespace vyn::ops
