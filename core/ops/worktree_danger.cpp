/*
 * Builds the confirmation dangers for removing a worktree and pruning stale entries from read-only
 * git commands. removal_dangers gathers the branch danger, checks for submodules, reads any
 * operation in progress, unpushed and detached-only commits and the status, then work_danger words
 * the result. Its token holds HEAD, the progress kind and three hashes, one per line.
 * remove_worktree later compares the changed and ignored hashes of a fresh read_status through
 * token_hashes. read_status and parse_status must therefore hash the same bytes in the same order
 * on both reads.
 */
#include "core/ops/worktree_danger.h"

#include <sys/stat.h>

#include "core/ops/danger.h"
#include "core/ops/file_list.h"
#include "core/ops/worktree.h"
#include "core/repo/paths.h"
#include "core/text.h"
#include "core/utf8.h"

namespace vyn::ops::worktree {
namespace fs = std::filesystem;
namespace {

using danger::fnv1a;
using danger::hex16;

// Items shown per section; section words the rest as 'and N more'.
constexpr std::size_t kMaxSectionItems = 20;

// Eight bytes, least significant first, so two hashes join into a fixed-width fnv1a input whatever
// the host byte order.
std::string le64(std::uint64_t v) {
  std::string out;
  for (int b = 0; b < 8; ++b) out.push_back(static_cast<char>((v >> (8 * b)) & 0xFF));
  return out;
}

// The lines joined by line feeds; none when there are no lines.
std::optional<std::string> text_of(const std::vector<std::string>& lines) {
  if (lines.empty()) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

// Blank lines, including a trailing one, are dropped, so callers can count commits by lines.
std::vector<std::string> non_empty_lines(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view line : text::lines(text)) {
    if (!line.empty()) out.emplace_back(line);
  }
  return out;
}

// Commits of HEAD `h` on no branch, tag or remote: their log lines (at most 20) and how many.
Result<std::vector<std::string>> lost_log(const OpContext& ctx, const fs::path& folder,
                                          const std::string& h) {
  // The exclusions match the counting reads, but -n 20 caps the lines, so a caller's count can
  // exceed what is listed. The exit code is not checked here.
  auto log = ctx.read_in(folder, {"log", "--encoding=UTF-8", "--abbrev=8", "--format=%h %s", "-n",
                                  "20", h, "--not", "--branches", "--tags", "--remotes"});
  if (!log) return fail(std::move(log.error()));
  return non_empty_lines(log->text());
}

}  // namespace

// The status read of a worktree that is to be removed, with its files' fingerprints mixed in.
Result<WorktreeStatus> read_status(const OpContext& ctx, const fs::path& folder) {
  // -z gives NUL-separated records with unquoted paths, which is the form parse_status splits.
  auto out = ctx.read_in(folder, {"status", "--porcelain=v2", "-z", "--untracked-files=all",
                                  "--ignored=matching"});
  if (!out) return fail(std::move(out.error()));
  // A nonzero exit stops the removal instead of assessing a worktree git could not read.
  if (out->code != 0) {
    return fail(ErrorCode::git_failed,
                "Could not read what the worktree at " + repo::path_string(folder) +
                    " holds, so nothing was removed.",
                out->err);
  }
  WorktreeStatus status = parse_status(out->out);
  // Changed and untracked paths are fingerprinted together and mixed into changed_hash. The hash
  // therefore covers both git's status text and what stat_fingerprint_map reports for those files.
  std::vector<std::string> files = status.changed;
  files.insert(files.end(), status.untracked.begin(), status.untracked.end());
  status.changed_hash = fnv1a(le64(status.changed_hash) +
                              le64(danger::stat_fingerprint_map(folder, files)));
  // Only the ignored paths pass true as the last argument.
  status.ignored_hash =
      fnv1a(le64(status.ignored_hash) +
            le64(danger::stat_fingerprint_map(folder, status.ignored_paths, true)));
  return status;
}


// Example: '? my file' with n = 1 gives 'my file', so blanks inside a path survive. With fewer
// than n blanks add_path adds nothing.
std::optional<std::string_view> split_fields(std::string_view record, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t blank = record.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    record.remove_prefix(blank + 1);
  }
  return record;
}

// Records are sorted by their first character. The counts given to split_fields skip the fixed
// fields ahead of the path in porcelain v2 ordinary (8), rename or copy (9) and unmerged (10)
// records. Each record's bytes, with its NUL put back, go into changed_buffer or ignored_buffer,
// so the hashes follow git's exact text. Other records, such as '#' headers, are skipped.
WorktreeStatus parse_status(std::string_view out) {
  WorktreeStatus status;
  std::string changed_buffer;
  std::string ignored_buffer;
  // Yields the text up to the next NUL. When no NUL is left, the rest is one final piece, and an
  // empty remainder ends the loop.
  const auto take = [&out]() -> std::optional<std::string_view> {
    if (out.empty()) return std::nullopt;
    const std::size_t nul = out.find('\0');
    const std::string_view piece = out.substr(0, nul);
    out.remove_prefix(nul == std::string_view::npos ? out.size() : nul + 1);
    return piece;
  };
  const auto add_path = [](std::vector<std::string>& to, std::optional<std::string_view> path) {
    if (path) to.push_back(utf8::lossy(*path));
  };
  while (auto record = take()) {
    // Consecutive NULs give empty pieces, which carry no record.
    if (record->empty()) continue;
    const std::string_view r = *record;
    const auto append = [&r](std::string& buffer) {
      buffer.append(r);
      buffer.push_back('\0');
    };
    switch (r.front()) {
      case '1':
        add_path(status.changed, split_fields(r, 8));
        append(changed_buffer);
        break;
      case '2': {
        add_path(status.changed, split_fields(r, 9));
        // A rename's original path comes as the next NUL piece. It is consumed here so it is not
        // read as a record, and it is hashed ahead of the record.
        if (auto before = take()) {
          changed_buffer.append(*before);
          changed_buffer.push_back('\0');
        }
        append(changed_buffer);
        break;
      }
      case 'u':
        add_path(status.changed, split_fields(r, 10));
        append(changed_buffer);
        break;
      case '?':
        add_path(status.untracked, split_fields(r, 1));
        append(changed_buffer);
        break;
      case '!':
        add_path(status.ignored_paths, split_fields(r, 1));
        append(ignored_buffer);
        break;
      default:
        break;
    }
  }
  status.changed_hash = fnv1a(changed_buffer);
  status.ignored_hash = fnv1a(ignored_buffer);

  // Groups by first component in first-seen order. Example: build/a and build/b give 'build/ (2
  // ignored inside)', and a top-level x.log stays 'x.log'. A folder listed as 'build/' has a
  // slash, so it counts 1 inside.
  std::vector<std::pair<std::string, std::uint64_t>> groups;
  for (const auto& path : status.ignored_paths) {
    const std::size_t slash = path.find('/');
    const std::string name = slash == std::string::npos ? path : path.substr(0, slash) + "/";
    const std::uint64_t inside = slash == std::string::npos ? 0 : 1;
    bool found = false;
    for (auto& group : groups) {
      if (group.first == name) {
        group.second += inside;
        found = true;
        break;
      }
    }
    if (!found) groups.emplace_back(name, inside);
  }
  for (const auto& [name, inside] : groups) {
    status.ignored_entries.push_back(
        inside == 0 ? name : name + " (" + std::to_string(inside) + " ignored inside)");
  }
  return status;
}

// Nothing is added when total is zero. The 'more' line uses total, not items.size(), so capped
// lists still report the full count. Example: total 25 with 20 items listed adds 'and 5 more'.
void section(std::vector<std::string>& lines, std::string_view title,
             const std::vector<std::string>& items, std::uint64_t total) {
  if (total == 0) return;
  if (!lines.empty()) lines.emplace_back();
  lines.push_back(std::string(title) + " (" + std::to_string(total) + "):");
  for (std::size_t i = 0; i < items.size() && i < kMaxSectionItems; ++i) {
    lines.push_back("  " + items[i]);
  }
  if (total > kMaxSectionItems) {
    lines.push_back("  and " + std::to_string(total - kMaxSectionItems) + " more");
  }
}

// Only grouped folder entries contain '/'. Example: two folders and one file give '3 ignored files
// and folders'.
std::string ignored_wording(const std::vector<std::string>& entries) {
  const std::size_t n = entries.size();
  std::size_t folders = 0;
  for (const auto& e : entries) folders += e.find('/') != std::string::npos ? 1 : 0;
  if (n == 0) return "0 ignored files";
  if (folders == 0) return count(n, "ignored file", "ignored files");
  if (folders == n) return count(n, "ignored folder", "ignored folders");
  return std::to_string(n) + " ignored files and folders";
}

// Returns nothing only when all four counts are zero and no operation is in progress. The token is
// built before either wording so both kinds carry the same HEAD, progress kind and hashes.
// token_hashes reads back its third line (changed_hash) and fifth line (ignored_hash).
std::optional<dto::Danger> work_danger(const WorktreeStatus& r,
                                       const git::worktrees::WorktreeEntry& e,
                                       bool delete_branch) {
  const std::uint64_t c = r.changed.size();
  const std::uint64_t g = r.untracked.size();
  const std::uint64_t u = r.lost_count;
  const std::uint64_t w = r.ignored_entries.size();
  const auto k = r.in_progress;
  if (c == 0 && g == 0 && u == 0 && w == 0 && !k) return std::nullopt;

  std::string unpushed;
  // Added only when the worktree's branch is kept, since those commits stay reachable from it.
  if (e.branch && !delete_branch && r.unpushed_count != 0) {
    const std::uint64_t p = r.unpushed_count;
    unpushed = " " + std::to_string(p) + (p == 1 ? " commit is" : " commits are") +
               " not pushed; branch " + *e.branch + " keeps " + (p == 1 ? "it" : "them") + ".";
  }
  const std::string token =
      e.head.value_or("") + "\n" +
      (k ? std::string(git::progress::kind_name(*k)) : std::string()) + "\n" +
      hex16(r.changed_hash) + "\n" + hex16(r.lost_hash) + "\n" + hex16(r.ignored_hash);

  std::vector<std::string> lines;
  // Only ignored entries remain: the lighter kind, for which remove_worktree never adds --force.
  if (c == 0 && g == 0 && u == 0 && !k) {
    section(lines, "Ignored, deleted with it", r.ignored_entries, w);
    return dto::Danger{dto::DangerKind::remove_worktree_ignored_files,
                       "The worktree at " + e.path + " has nothing uncommitted, but it holds " +
                           ignored_wording(r.ignored_entries) +
                           ", which git deletes with it without asking (listed below)." +
                           unpushed,
                       text_of(lines), token};
  }
  std::vector<std::string> parts;
  if (c > 0) parts.push_back("uncommitted changes to " + count(c, "file", "files"));
  if (g > 0) parts.push_back(count(g, "untracked file", "untracked files"));
  if (u > 0) parts.push_back(count(u, "commit", "commits") + " on no branch, tag or remote");
  // parts is empty when only an operation in progress or ignored entries remain, hence the generic
  // wording.
  std::string message = parts.empty()
                            ? "The worktree at " + e.path + " has work in it."
                            : "The worktree at " + e.path + " has " + explain::file_list(parts) + ".";
  if (c > 0 && g > 0) {
    message += " Removing it deletes the uncommitted changes and untracked files for good.";
  } else if (c > 0) {
    message += " Removing it deletes the uncommitted changes for good.";
  } else if (g > 0) {
    message += " Removing it deletes the untracked files for good.";
  }
  if (u > 0) {
    message += std::string(" Its commits on no branch are lost with it, unless a branch is made for ") +
               (u == 1 ? "it" : "them") + " first.";
  }
  if (k) {
    message += " A " + std::string(git::progress::kind_name(*k)) +
               " is in progress there; removing the worktree abandons it.";
  }
  if (w > 0) {
    message += " It also holds " + ignored_wording(r.ignored_entries) +
               ", which git deletes with it (listed below).";
  }
  message += unpushed;
  section(lines, "Uncommitted changes", r.changed, c);
  section(lines, "Untracked files", r.untracked, g);
  section(lines, "Commits on no branch, tag or remote", r.lost_commits, u);
  section(lines, "Ignored, deleted with it", r.ignored_entries, w);
  return dto::Danger{dto::DangerKind::remove_worktree_with_work, std::move(message),
                     text_of(lines), token};
}

// The byte comparison relies on list_worktrees giving canonical paths. A match keeps the branch:
// removal_dangers then skips the branch danger and remove_worktree skips the deletion.
std::optional<git::worktrees::WorktreeEntry> holder(
    const std::vector<git::worktrees::WorktreeEntry>& list, std::string_view path,
    std::string_view branch) {
  for (const auto& entry : list) {
    if (entry.path != path && entry.branch && *entry.branch == branch) return entry;
  }
  return std::nullopt;
}

// Splits on every line feed and keeps a final piece without one. Any token that does not have
// exactly five pieces gives nullopt, which remove_worktree treats as changed.
std::optional<std::pair<std::string, std::string>> token_hashes(std::string_view token) {
  std::vector<std::string_view> pieces;
  while (true) {
    const std::size_t nl = token.find('\n');
    pieces.push_back(token.substr(0, nl));
    if (nl == std::string_view::npos) break;
    token.remove_prefix(nl + 1);
  }
  if (pieces.size() != 5) return std::nullopt;
  return std::pair{std::string(pieces[2]), std::string(pieces[4])};
}

// Uses the same hex16 form work_danger writes into the token, so the strings compare directly.
Result<std::pair<std::string, std::string>> current_hashes(const OpContext& ctx,
                                                           const fs::path& folder) {
  auto status = read_status(ctx, folder);
  if (!status) return fail(std::move(status.error()));
  return std::pair{hex16(status->changed_hash), hex16(status->ignored_hash)};
}

// A path that is no longer a worktree yields no dangers; remove_worktree reports that itself.
// finish pushes the branch danger last, so it always follows the work danger.
Result<std::vector<dto::Danger>> removal_dangers(const OpContext& ctx,
                                                 const dto::OpRequest::WorktreeRemove& remove) {
  std::vector<dto::Danger> out;
  auto found = find_worktree(ctx, remove.path);
  if (!found) return fail(std::move(found.error()));
  if (!found->entry) return out;
  const auto& entry = *found->entry;
  const fs::path folder = entry.path;

  std::optional<dto::Danger> branch_loss;
  // Assessed only when deletion was asked, the worktree is on a branch, and no other worktree has
  // that branch checked out.
  if (remove.delete_branch && entry.branch && !holder(found->list, entry.path, *entry.branch)) {
    const std::string& b = *entry.branch;
    auto d = danger::branch_danger(ctx, b);
    if (!d) return fail(std::move(d.error()));
    if (*d) {
      (*d)->kind = dto::DangerKind::delete_unmerged_branch_with_worktree;
      // --exclude=b keeps the branch out of --branches, so its own commits are not excluded.
      // Output that does not parse counts as zero.
      auto n = ctx.read({"rev-list", "--count", "refs/heads/" + b, "--not", "--exclude=" + b,
                         "--branches", "--tags", "--remotes"});
      if (!n) return fail(std::move(n.error()));
      const std::uint64_t count = text::parse_u32(text::trim(n->text())).value_or(0);
      if (count == 1) {
        (*d)->message +=
            " 1 of its commits is not pushed anywhere (it is on no other branch, tag or remote).";
      } else if (count > 1) {
        (*d)->message += " " + std::to_string(count) +
                         " of its commits are not pushed anywhere (they are on no other branch, "
                         "tag or remote).";
      }
      branch_loss = std::move(**d);
    }
  }
  const auto finish = [&]() {
    if (branch_loss) out.push_back(std::move(*branch_loss));
    return out;
  };

  // A worktree with submodules is left to the removal itself, which deals with them.
  auto git_dir = ctx.read_in(folder, {"rev-parse", "--absolute-git-dir"});
  if (!git_dir) return fail(std::move(git_dir.error()));
  // A failed rev-parse skips this check. A modules folder under the worktree's git dir ends the
  // assessment with only the branch danger.
  if (git_dir->code == 0) {
    std::error_code error;
    if (fs::is_directory(fs::path(std::string(text::trim(git_dir->text()))) / "modules", error)) {
      return finish();
    }
  }
  // Gitlink entries (mode 160000) name submodule paths. One whose folder has a .git entry, file or
  // folder, ends the assessment the same way.
  auto stage = ctx.read_in(folder, {"ls-files", "--stage", "-z"});
  if (!stage) return fail(std::move(stage.error()));
  {
    std::string_view rest = stage->out;
    while (!rest.empty()) {
      const std::size_t nul = rest.find('\0');
      const std::string_view record = rest.substr(0, nul);
      rest.remove_prefix(nul == std::string_view::npos ? rest.size() : nul + 1);
      if (!record.starts_with("160000 ")) continue;
      const std::size_t tab = record.find('\t');
      if (tab == std::string_view::npos) continue;
      struct stat st;
      const fs::path dot_git = folder / fs::path(std::string(record.substr(tab + 1))) / ".git";
      if (::stat(dot_git.c_str(), &st) == 0) return finish();
    }
  }

  auto kind = git::progress::read_kind(ctx.runner, folder);
  if (!kind) return fail(std::move(kind.error()));

  std::uint64_t unpushed = 0;
  std::uint64_t lost_count = 0;
  std::uint64_t lost_hash = 0;
  std::vector<std::string> lost_commits;
  // On a branch, counts HEAD's commits missing from every remote for the unpushed note. When
  // detached, counts and hashes the commits no branch, tag or remote reaches. A nonzero rev-list
  // exit leaves these at zero.
  if (entry.head) {
    const std::string& h = *entry.head;
    if (entry.branch) {
      auto n = ctx.read_in(folder, {"rev-list", "--count", h, "--not", "--remotes"});
      if (!n) return fail(std::move(n.error()));
      unpushed = text::parse_u32(text::trim(n->text())).value_or(0);
    } else {
      auto list = ctx.read_in(folder, {"rev-list", h, "--not", "--branches", "--tags", "--remotes"});
      if (!list) return fail(std::move(list.error()));
      if (list->code == 0) {
        lost_count = non_empty_lines(list->text()).size();
        lost_hash = fnv1a(list->out);
        if (lost_count != 0) {
          auto log = lost_log(ctx, folder, h);
          if (!log) return fail(std::move(log.error()));
          lost_commits = std::move(*log);
        }
      }
    }
  }

  // The status is read last and completed with the values gathered above before work_danger words
  // it.
  auto status = read_status(ctx, folder);
  if (!status) return fail(std::move(status.error()));
  status->unpushed_count = unpushed;
  status->lost_count = lost_count;
  status->lost_hash = lost_hash;
  status->lost_commits = std::move(lost_commits);
  status->in_progress = *kind;
  if (auto work = work_danger(*status, entry, remove.delete_branch)) {
    out.push_back(std::move(*work));
  }
  return finish();
}

// Counts only entries git marks prunable that are neither locked nor the main worktree. The token
// lists each such path and HEAD, so a different set of stale entries gives a different token. Lost
// commits are logged from ctx.cwd because the entries' folders are gone.
Result<std::vector<dto::Danger>> prune_dangers(const OpContext& ctx) {
  auto list = list_worktrees(ctx);
  if (!list) return fail(std::move(list.error()));
  std::string token;
  std::vector<std::string> entry_lines;
  std::vector<std::string> lost;
  std::uint64_t total = 0;
  for (const auto& entry : *list) {
    if (!entry.prunable || entry.locked || entry.is_main) continue;
    token += entry.path;
    token.push_back('\0');
    token += entry.head.value_or("");
    token.push_back('\n');
    if (entry.branch) {
      entry_lines.push_back(entry.path + " (branch " + *entry.branch + ")");
    } else if (entry.head) {
      // The first 8 characters of HEAD, as in the lost-commit lines.
      entry_lines.push_back(entry.path + " (detached at " + entry.head->substr(0, 8) + ")");
    } else {
      entry_lines.push_back(entry.path);
    }
    if (!entry.branch && entry.head) {
      auto n = ctx.read({"rev-list", "--count", *entry.head, "--not", "--branches", "--tags",
                         "--remotes"});
      if (!n) return fail(std::move(n.error()));
      const std::uint64_t count = text::parse_u32(text::trim(n->text())).value_or(0);
      if (count > 0) {
        total += count;
        auto log = lost_log(ctx, ctx.cwd, *entry.head);
        if (!log) return fail(std::move(log.error()));
        lost.insert(lost.end(), log->begin(), log->end());
      }
    }
  }
  // No stale entries: no danger, and pruning needs no confirmation.
  if (entry_lines.empty()) return std::vector<dto::Danger>{};
  std::vector<std::string> lines;
  section(lines, "Entries forgotten", entry_lines, entry_lines.size());
  section(lines, "Commits on no branch, tag or remote", lost, total);
  const std::string e = count(entry_lines.size(), "worktree entry", "worktree entries");
  const std::string advice =
      "If one of these is on a disconnected drive, reconnect it or lock the worktree instead.";
  dto::Danger d;
  if (total > 0) {
    d.kind = dto::DangerKind::prune_worktrees_loses_commits;
    d.message = "Pruning makes git forget " + e + " whose folders are gone (listed below), and "
                "with them " + count(total, "commit", "commits") +
                " on no branch, tag or remote, which are lost. " + advice;
  } else {
    d.kind = dto::DangerKind::prune_worktrees;
    d.message = "Pruning makes git forget " + e + " whose folders are gone (listed below). " + advice;
  }
  d.detail = text_of(lines);
  d.token = std::move(token);
  return std::vector<dto::Danger>{std::move(d)};
}

}  // namespace vyn::ops::worktree
