// commit_details and worktree_files: reads from git on demand, outside the history model.
#include <sys/stat.h>

#include <cstdio>

#include "core/dispatch/commands.h"
#include "core/git/details.h"
#include "core/git/object_id.h"
#include "core/git/status.h"
#include "core/git/worktrees.h"
#include "core/repo/facts_read.h"
#include "core/repo/paths.h"
#include "core/text.h"

namespace vyn::dispatch {
namespace {

// The text in double quotes, with quotes, backslashes and control characters escaped.
std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    unsigned code = 0;
    if (c < 0x20 || c == 0x7F) {
      code = c;
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      code = static_cast<unsigned char>(text[++i]);
    } else {
      out += static_cast<char>(c);
      continue;
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u{%x}", code);
    out += buf;
  }
  out += '"';
  return out;
}

}  // namespace

Result<json> commit_details(const CorePtr& core, const dto::HashArgs& args) {
  auto repo = find_repo(*core, args.repo_id);
  if (!repo) return fail(std::move(repo.error()));
  const std::filesystem::path cwd = (*repo)->worktree();
  // The hash is checked before git runs; the rejected text is shortened by text::quoted_prefix and
  // then escaped, so control characters in it show as escapes in the message.
  if (!git::is_object_id(args.hash)) {
    return fail(ErrorCode::bad_request, "not a commit hash: " + quoted_text(text::quoted_prefix(args.hash)));
  }
  const git::GitRunner& runner = (*repo)->runner;
  // The "^{commit}" suffix asks git to peel the object to a commit, so a hash naming a tree or
  // blob fails in git instead of being shown.
  auto shown = runner.run_checked(cwd, git::details::meta_args(args.hash + "^{commit}"), false);
  if (!shown) return fail(std::move(shown.error()));
  auto details = git::details::parse_meta(shown->out);
  if (!details) {
    return fail(ErrorCode::git_failed, "could not read commit metadata", shown->text());
  }
  // The file list is a second git run whose arguments come from the parsed metadata, so it can
  // only run after parse_meta succeeds.
  auto files = runner.run_checked(cwd, git::details::files_args(*details), false);
  if (!files) return fail(std::move(files.error()));
  details->files = git::details::parse_files(files->out);
  return encode_reply([&] { return git::details::serialize(*details); });
}

Result<json> worktree_files(const CorePtr& core, const dto::WorktreeFilesArgs& args) {
  auto found = find_repo(*core, args.repo_id);
  if (!found) return fail(std::move(found.error()));
  const auto& repo = *found;
  auto named = named_worktree(*repo, args.path);
  if (!named) return fail(std::move(named.error()));
  const std::string& shown = named->shown;
  const std::string& wanted = named->wanted;
  const git::worktrees::WorktreeEntry* entry = &named->entry;
  // A bare entry is refused before the presence check, so it gets this message even when its
  // folder exists.
  if (entry->bare) {
    return fail(ErrorCode::bad_request,
                shown + " is the bare repository itself, which has no files to commit.");
  }
  if (!named->present) {
    return fail(ErrorCode::path_missing, "The worktree " + shown + " is gone (its folder is missing).");
  }

  // Status runs in the worktree's own folder; porcelain v2 with -z gives NUL-separated records,
  // --untracked-files=all lists each untracked file instead of only its folder, and submodule
  // changes are left out.
  auto status = repo->runner.run_checked(
      wanted,
      {"status", "--porcelain=v2", "-z", "--untracked-files=all", "--ignore-submodules=all"},
      false);
  if (!status) return fail(std::move(status.error()));
  auto files = git::status::parse_files(status->out);
  // With a limit of N, a status listing N+1 files keeps the first N and sets truncated to true;
  // exactly N files keeps all of them and sets it to false.
  const bool truncated = files.size() > kMaxWorktreeFiles;
  if (truncated) files.resize(kMaxWorktreeFiles);
  return encode_reply([&] {
    json list = json::array();
    for (const auto& file : files) list.push_back(git::status::serialize(file));
    json out = json::object();
    out["files"] = std::move(list);
    out["truncated"] = truncated;
    return out;
  });
}

}  // namespace vyn::dispatch
