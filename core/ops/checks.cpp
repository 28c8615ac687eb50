#include "core/ops/checks.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <system_error>
#include <type_traits>

#include "core/git/status.h"
#include "core/ops/commit.h"
#include "core/ops/file_list.h"
#include "core/ops/local.h"
#include "core/ops/network.h"
#include "core/ops/prepare.h"
#include "core/ops/progress_collector.h"
#include "core/ops/stash.h"
#include "core/ops/worktree.h"
#include "core/repo/paths.h"
#include "core/utf8.h"

namespace vyn::ops {
namespace fs = std::filesystem;
namespace {

using R = dto::OpRequest;
using git::progress::InProgressKind;

// How many entries of an ignored folder are looked at for a repository inside it.
constexpr std::size_t kIgnoredFolderScan = 200;

std::optional<fs::path> existing_real(const fs::path& p) {
  if (p.native().find('\0') != std::string::npos) return std::nullopt;
  char buffer[PATH_MAX];
  if (::realpath(p.c_str(), buffer) == nullptr) return std::nullopt;
  return fs::path(buffer);
}

std::string path_text(const fs::path& p) { return repo::path_string(p); }

const std::string* expect_worktree(const R& request) {
  return std::visit(
      [](const auto& body) -> const std::string* {
        if constexpr (requires { body.expect_worktree; }) {
          return &body.expect_worktree;
        } else {
          return nullptr;
        }
      },
      request.body);
}

std::string hash_text(const std::optional<std::string>& hash) {
  return hash ? short_hash(*hash) : "no commit";
}

bool exists_no_follow(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// Check 7: conflicted files that still hold markers, or that cannot be judged.
CheckResult check_markers(const OpContext& ctx) {
  auto status = ctx.runner.run_checked(ctx.cwd, git::status::tracked_status_args(), false);
  if (!status) return fail(std::move(status.error()));
  const auto parsed = git::status::parse_status(status->out);
  const auto& unmerged = parsed.unmerged;
  auto states = git::progress::judge_shown(ctx.runner, repo::canonical(ctx.cwd), unmerged);
  if (!states) return fail(std::move(states.error()));
  std::vector<std::string> markers;
  std::vector<std::string> undecided;
  for (std::size_t i = 0; i < unmerged.size(); ++i) {
    const auto state = i < states->size() ? (*states)[i] : git::progress::ConflictState::undecided;
    if (state == git::progress::ConflictState::markers) markers.push_back(unmerged[i].path);
    if (state == git::progress::ConflictState::undecided) undecided.push_back(unmerged[i].path);
  }
  std::string sentences;
  if (!markers.empty()) {
    sentences = "Some files still have conflict markers (" + progress::named(markers) + ").";
  }
  if (!undecided.empty()) {
    if (!sentences.empty()) sentences += ' ';
    sentences +=
        "Some files have no conflict markers to go by: binary, deleted on one side, or too large "
        "to read here (" + progress::named(undecided) + ").";
  }
  if (sentences.empty()) return std::nullopt;
  return sentences + " Resolve them, or continue anyway.";
}

// Check 8: the remote a request writes to exists.
CheckResult check_remote(const OpContext& ctx, const std::string& remote) {
  auto remotes = network::read_remotes(ctx);
  if (!remotes) return fail(std::move(remotes.error()));
  for (const auto& name : *remotes) {
    if (name == remote) return std::nullopt;
  }
  std::string list;
  for (const auto& name : *remotes) list += (list.empty() ? "" : ", ") + name;
  return "“" + remote + "” is not a remote of this repository (" +
         (remotes->empty() ? std::string("it has none") : "its remotes: " + list) + ").";
}

// Check 9: a push under another name goes to the branch's upstream.
CheckResult check_push_target(const OpContext& ctx, const R::Push& push) {
  if (!push.to || *push.to == push.branch) return std::nullopt;
  auto upstream = network::read_upstreams(ctx, push.branch);
  if (!upstream) return fail(std::move(upstream.error()));
  if (*upstream && (*upstream)->remote == push.remote &&
      (*upstream)->merge_ref == "refs/heads/" + *push.to) {
    return std::nullopt;
  }
  return push.remote + "/" + *push.to + " is not the upstream of " + push.branch +
         ": a push goes to " + push.remote + "/" + push.branch +
         ", or to the branch's upstream when you choose it.";
}

// Check 10: the skip is for the commit git is stopped on.
CheckResult check_skip(const OpContext& ctx, const R::Skip& skip) {
  auto files = progress::state_files(ctx);
  if (!files) return fail(std::move(files.error()));
  if (!*files) return std::nullopt;
  const auto kind = (*files)->kind();
  if (!kind || *kind == InProgressKind::merge) return std::nullopt;
  const std::string word(progress::kind_word(*kind));
  const auto stopped = (*files)->stopped_commit(*kind);
  if (!stopped) {
    return "Nothing was skipped: the " + word + " is no longer stopped on " +
           short_hash(skip.commit) + ", the commit the skip was for.";
  }
  if (*stopped == skip.commit) return std::nullopt;
  return "Nothing was skipped: git has moved on, and the " + word + " is now stopped on " +
         short_hash(*stopped) + ", not on " + short_hash(skip.commit) +
         ". Look at it again, and skip again if it still applies.";
}

// Check 11: the stash is still listed.
CheckResult check_stash(const OpContext& ctx, const std::string& hash) {
  auto found = stash::find_stash(ctx, hash);
  if (!found) return fail(std::move(found.error()));
  if (*found) return std::nullopt;
  return std::string(
      "That stash no longer exists: it was dropped or popped since the list was shown. Nothing "
      "was changed.");
}

// Check 12: a new worktree gets a branch it can have and a new or empty folder of its own.
CheckResult check_worktree_add(const OpContext& ctx, const R::WorktreeAdd& add) {
  if (const auto* existing = std::get_if<dto::WorktreeBranch::Existing>(&add.branch.form)) {
    auto exists = worktree::branch_exists(ctx, existing->existing);
    if (!exists) return fail(std::move(exists.error()));
    if (!*exists) {
      return "Nothing was created: there is no local branch named “" + existing->existing + "”.";
    }
  } else if (const auto* create = std::get_if<dto::WorktreeBranch::Create>(&add.branch.form)) {
    auto exists = worktree::branch_exists(ctx, create->create);
    if (!exists) return fail(std::move(exists.error()));
    if (*exists) {
      return "Nothing was created: a branch named “" + create->create + "” already exists.";
    }
    // git would make the branch first and fail only then, naming it in a progress line.
    if (auto room = local::check_branch_room(ctx, create->create); !room) {
      if (room.error().code != ErrorCode::bad_name) return fail(std::move(room.error()));
      return "Nothing was created: " + room.error().message;
    }
  }
  const fs::path target = worktree::resolve(ctx.root, fs::path(add.path));
  const fs::path real = worktree::real(target);
  const std::string shown = path_text(target);
  auto list = worktree::list_worktrees(ctx);
  if (!list) return fail(std::move(list.error()));
  for (const auto& entry : *list) {
    if (repo::paths_equal(entry.path, real)) {
      if (entry.prunable) {
        return "Nothing was created: git still lists a worktree at " + shown +
               ", whose folder is gone. Prune stale entries first.";
      }
      return "Nothing was created: there is a worktree at " + shown + " already.";
    }
    if (worktree::lies_inside(real, entry.path)) {
      return "Nothing was created: " + shown + " is inside the worktree at " + entry.path +
             ". A worktree cannot go inside another.";
    }
  }
  std::error_code error;
  const auto status = fs::symlink_status(target, error);
  if (error && error != std::errc::no_such_file_or_directory) {
    return fail(worktree::io_error(target, error));
  }
  if (!error && status.type() != fs::file_type::not_found) {
    if (status.type() == fs::file_type::directory) {
      fs::directory_iterator it(target, error);
      if (error) return fail(worktree::io_error(target, error));
      if (it != fs::directory_iterator()) {
        return "Nothing was created: the folder " + shown +
               " is not empty. A new worktree needs a new folder, or an empty one.";
      }
    } else if (status.type() == fs::file_type::symlink) {
      return "Nothing was created: " + shown + " is a link. Choose a new folder, or an empty one.";
    } else {
      return "Nothing was created: " + shown + " exists and is not a folder.";
    }
  }
  const fs::path git_dir = repo::canonical(ctx.git_dir);
  if (!ctx.git_dir.empty() && worktree::lies_inside(real, git_dir)) {
    return "Nothing was created: " + shown + " is inside the repository's git folder (" +
           path_text(git_dir) + ").";
  }
  return std::nullopt;
}

// A repository inside an ignored folder, among the first entries the system lists.
std::optional<fs::path> repository_among(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return std::nullopt;
  std::size_t seen = 0;
  for (; it != fs::directory_iterator() && seen < kIgnoredFolderScan; it.increment(error), ++seen) {
    if (error) return std::nullopt;
    std::error_code kind_error;
    if (!fs::is_directory(it->path(), kind_error)) continue;
    if (fs::exists(it->path() / ".git", kind_error)) return it->path();
  }
  return std::nullopt;
}

// Check 13: the worktree to remove is one git can remove without taking more with it.
CheckResult check_worktree_remove(const OpContext& ctx, const R::WorktreeRemove& remove) {
  auto found = worktree::find_worktree(ctx, remove.path);
  if (!found) return fail(std::move(found.error()));
  if (!found->entry) {
    return "Nothing was removed: " + remove.path +
           " is not a worktree of this repository (git does not list it).";
  }
  const auto& entry = *found->entry;
  const fs::path p = entry.path;
  const std::string shown = entry.path;

  auto raw = git::worktrees::read(ctx.runner, ctx.root);
  if (!raw) return fail(std::move(raw.error()));
  std::size_t leading = 0;
  for (const auto& other : *raw) {
    if (!repo::paths_equal(repo::canonical(other.path), p)) continue;
    ++leading;
    struct stat st;
    if (::lstat(other.path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return other.path + " is a link to another folder; remove the worktree from a terminal.";
    }
  }
  if (leading >= 2) {
    return "Nothing was removed: git lists " + std::to_string(leading) + " entries that lead to " +
           shown + "; remove the worktree from a terminal.";
  }
  if (entry.is_main || repo::paths_equal(p, repo::canonical(ctx.root))) {
    return "Nothing was removed: " + shown +
           " is the main worktree, which holds the repository itself. Only linked worktrees can "
           "be removed.";
  }
  if (entry.locked) {
    return "Nothing was removed: the worktree at " + shown + " is locked" +
           reason_suffix(entry.lock_reason) +
           ". git keeps a locked worktree; unlock it first (git worktree unlock) if it may go.";
  }
  std::error_code error;
  if (entry.prunable || !fs::is_directory(p, error)) {
    return "Nothing was removed: the folder of the worktree at " + shown +
           " is missing, so there is nothing to remove. Prune stale entries to make git forget "
           "it.";
  }
  if (remove.delete_branch && !entry.branch) {
    return "Nothing was removed: the worktree at " + shown +
           " has no branch checked out (its HEAD is detached), so there is no branch to delete "
           "with it.";
  }
  for (const auto& other : found->list) {
    if (other.path != entry.path && worktree::lies_inside(other.path, p)) {
      return shown + " contains the worktree at " + other.path + ". Remove that one first.";
    }
  }
  auto status = ctx.read_in(p, {"status", "--porcelain=v2", "-z", "--untracked-files=all",
                                "--ignored=matching"});
  if (!status) return fail(std::move(status.error()));
  if (status->code != 0) {
    return fail(ErrorCode::git_failed,
                "Could not read what the worktree at " + shown + " holds, so nothing was removed.",
                status->err);
  }
  std::string_view rest = status->out;
  while (!rest.empty()) {
    const std::size_t nul = rest.find('\0');
    const std::string_view record = rest.substr(0, nul);
    rest.remove_prefix(nul == std::string_view::npos ? rest.size() : nul + 1);
    if (record.starts_with("2 ")) {
      const std::size_t next = rest.find('\0');
      rest.remove_prefix(next == std::string_view::npos ? rest.size() : next + 1);
      continue;
    }
    const bool untracked = record.starts_with("? ");
    const bool ignored = record.starts_with("! ");
    if ((!untracked && !ignored) || !record.ends_with('/')) continue;
    const std::string rel(record.substr(2, record.size() - 3));
    const fs::path folder = p / rel;
    if (exists_no_follow(folder / ".git")) {
      return shown + " contains another repository at " + path_text(folder) +
             ", which git would delete with it. Move or remove it first.";
    }
    if (ignored) {
      if (auto inner = repository_among(folder)) {
        return shown + " contains another repository at " + path_text(*inner) +
               ", which git would delete with it. Move or remove it first.";
      }
    }
  }
  return std::nullopt;
}

// Check 14: a commit takes only files it can commit, and its push has somewhere to go.
CheckResult check_commit(const OpContext& ctx, const R::Commit& commit,
                         const std::optional<std::string>& current,
                         std::optional<InProgressKind> in_progress) {
  auto status = ctx.read(git::status::status_args());
  if (!status) return fail(std::move(status.error()));
  if (status->code != 0) {
    return fail(ErrorCode::git_failed, "Could not read the changed files.", status->err);
  }
  const auto entries = git::status::parse_files(status->out);
  const commit::Ticked ticked(commit.paths.begin(), commit.paths.end());
  if (in_progress != InProgressKind::merge) {
    const auto conflicts = commit::ticked_conflicts(entries, ticked);
    if (!conflicts.empty()) {
      return "Nothing was committed: " + explain::file_list(conflicts) + " still " +
             (conflicts.size() == 1 ? "has" : "have") +
             " conflicts. Resolve them first: a file with conflicts cannot be committed.";
    }
  } else {
    const auto conflicts = commit::ticked_conflicts(entries, std::nullopt);
    if (!conflicts.empty()) {
      return "The merge still has conflicts in " + explain::file_list(conflicts) +
             ": resolve them, then commit.";
    }
    for (const auto& entry : entries) {
      if (!commit::is_ticked(entry, ticked)) {
        return std::string("A merge is concluded with all its files.");
      }
    }
  }
  if (!commit.push) return std::nullopt;
  if (!current) {
    return std::string(
        "Nothing was committed: HEAD is detached, so there is no branch to push. Commit without "
        "pushing, or check out a branch first.");
  }
  auto remotes = network::read_remotes(ctx);
  if (!remotes) return fail(std::move(remotes.error()));
  auto upstream = network::read_upstreams(ctx, *current);
  if (!upstream) return fail(std::move(upstream.error()));
  const auto has = [&](std::string_view name) {
    for (const auto& r : *remotes) {
      if (r == name) return true;
    }
    return false;
  };
  if ((*upstream && has((*upstream)->remote)) || has("origin") || remotes->size() == 1) {
    return std::nullopt;
  }
  auto again = network::read_remotes(ctx);
  if (!again) return fail(std::move(again.error()));
  if (again->empty()) {
    return std::string(
        "Nothing was committed: this repository has no remote to push to. Commit without "
        "pushing.");
  }
  return "Nothing was committed: it is not clear which remote to push " + *current +
         " to (it has no upstream, and none of the remotes is named origin). Commit without "
         "pushing, then push from the branch's menu.";
}

}  // namespace

std::optional<std::string> worktree_moved(std::string_view asked, const fs::path& active) {
  const fs::path asked_path{std::string(asked)};
  if (auto real = existing_real(asked_path)) {
    if (repo::paths_equal(*real, active)) return std::nullopt;
  } else if (repo::paths_equal(asked_path, active)) {
    return std::nullopt;
  } else if (!utf8::is_valid(active.native()) && utf8::lossy(active.native()) == asked) {
    // The page knows a folder whose name is not UTF-8 only by its shown text.
    return std::nullopt;
  }
  return "That was asked for in " + std::string(asked) + ", but " + path_text(active) +
         " is the active worktree now.";
}

std::optional<std::string> head_moved(const git::HeadInfo& expected, const git::HeadInfo& now,
                                      bool strict) {
  std::string reason;
  if (expected.branch) {
    const std::string& b = *expected.branch;
    if (now.branch && *now.branch != b) {
      reason = "it was asked for on " + b + ", but " + *now.branch + " is checked out now";
    } else if (now.branch) {
      if (!strict || expected.hash == now.hash) return std::nullopt;
      reason = b + " has moved since it was asked for (from " + hash_text(expected.hash) +
               " to " + hash_text(now.hash) + ")";
    } else {
      reason = "it was asked for on " + b + ", but HEAD is detached now (at " +
               hash_text(now.hash) + ")";
    }
  } else if (now.branch) {
    reason = "it was asked for on the detached HEAD at " + hash_text(expected.hash) + ", but " +
             *now.branch + " is checked out now";
  } else {
    if (expected.hash == now.hash) return std::nullopt;
    reason = "HEAD has moved since it was asked for (from " + hash_text(expected.hash) + " to " +
             hash_text(now.hash) + ")";
  }
  return "Nothing was done: " + reason + ". Look at it again, and ask again if it still applies.";
}

std::string reason_suffix(const std::optional<std::string>& reason) {
  return reason ? " (" + *reason + ")" : std::string();
}

CheckResult check_worktree(const OpContext& ctx, const dto::OpRequest& request) {
  const std::string* asked = expect_worktree(request);
  if (!asked) return std::nullopt;
  if (auto moved = worktree_moved(*asked, ctx.cwd)) return moved;
  auto top = ctx.read({"rev-parse", "--show-toplevel"});
  if (top && top->code == 0 && top->out.ends_with('\n')) {
    // git's bytes, only the line feed that ends them removed: the name may hold anything else.
    if (auto real = existing_real(fs::path(top->out.substr(0, top->out.size() - 1)))) {
      if (repo::paths_equal(*real, ctx.cwd)) return std::nullopt;
    }
  }
  return "That was asked for in " + *asked + ", but " + path_text(ctx.cwd) +
         " is no longer a worktree.";
}

CheckResult check_before_run(const OpContext& ctx, const dto::OpRequest& request,
                             const std::optional<std::string>& current,
                             std::optional<InProgressKind> in_progress) {
  const auto& body = request.body;
  const bool interrupts = std::holds_alternative<R::Continue>(body) ||
                          std::holds_alternative<R::Abort>(body) ||
                          std::holds_alternative<R::Skip>(body);
  // 3: there is something to continue, abort or skip.
  if (interrupts && !in_progress) return fail(progress::nothing_in_progress());
  // 4: HEAD is where the user saw it.
  if (auto expected = expected_head(request, current)) {
    auto hash = local::head_commit(ctx);
    if (!hash) return fail(std::move(hash.error()));
    if (auto moved = head_moved(*expected->head, git::HeadInfo{current, *hash}, expected->strict)) {
      return moved;
    }
  }
  // 5 and 6: an interrupted operation, or conflicts an earlier step left.
  if (in_progress) {
    if (auto refused = progress::refused_while(request, *in_progress, current)) return refused;
  } else if (blocked_by_conflicts(request, current)) {
    auto paths = progress::unmerged_paths(ctx);
    if (!paths) return fail(std::move(paths.error()));
    if (!paths->empty()) {
      return "Some files still have conflicts from an earlier step (" + progress::named(*paths) +
             "). Resolve them and stage them, or discard them, first.";
    }
  }
  // 7: the conflicts are resolved before a continue.
  if (const auto* cont = std::get_if<R::Continue>(&body); cont && !cont->even_with_markers) {
    auto markers = check_markers(ctx);
    if (!markers || *markers) return markers;
  }
  // 8 and 9: where a push goes.
  if (auto remote = pushes_to(request)) {
    auto refused = check_remote(ctx, *remote);
    if (!refused || *refused) return refused;
  }
  if (const auto* push = std::get_if<R::Push>(&body)) {
    auto refused = check_push_target(ctx, *push);
    if (!refused || *refused) return refused;
  }
  // 10: the skip still applies.
  if (const auto* skip = std::get_if<R::Skip>(&body)) {
    auto refused = check_skip(ctx, *skip);
    if (!refused || *refused) return refused;
  }
  // 11: the stash is still there.
  const std::string* stash = nullptr;
  if (const auto* b = std::get_if<R::StashApply>(&body)) stash = &b->stash;
  if (const auto* b = std::get_if<R::StashPop>(&body)) stash = &b->stash;
  if (const auto* b = std::get_if<R::StashDrop>(&body)) stash = &b->stash;
  if (const auto* b = std::get_if<R::StashBranch>(&body)) stash = &b->stash;
  if (stash) {
    auto refused = check_stash(ctx, *stash);
    if (!refused || *refused) return refused;
  }
  // 12 to 14: the worktree kinds and the commit.
  if (const auto* add = std::get_if<R::WorktreeAdd>(&body)) return check_worktree_add(ctx, *add);
  if (const auto* remove = std::get_if<R::WorktreeRemove>(&body)) {
    return check_worktree_remove(ctx, *remove);
  }
  if (const auto* commit = std::get_if<R::Commit>(&body)) {
    return check_commit(ctx, *commit, current, in_progress);
  }
  return std::nullopt;
}

}  // namespace vyn::ops
