#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "core/dispatch/commands.h"
#include "core/repo/facts_read.h"
#include "core/repo/main_worktree.h"
#include "core/repo/paths.h"
#include "core/utf8.h"

namespace vyn::dispatch {
namespace {

bool is_directory(const std::string& path) {
  struct stat st;
  return path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0 &&
         S_ISDIR(st.st_mode);
}

}  // namespace

Result<NamedWorktree> named_worktree(const repo::Repo& repo, const std::filesystem::path& path) {
  NamedWorktree named;
  named.shown = repo::path_string(path);
  named.wanted = repo::path_string(repo::canonical(path));

  auto listed = git::worktrees::read(repo.runner, repo.root_path);
  if (!listed) return fail(std::move(listed.error()));
  auto candidates = repo::listed_worktrees(repo, std::move(*listed));
  // The page knows a folder whose name is not UTF-8 only by its shown text (U+FFFD for the
  // bytes it cannot show): the listed folder of that text is meant, by its own bytes.
  const auto by_bytes = [&](const auto& candidate) {
    return repo::paths_equal(candidate.path, named.wanted);
  };
  const auto by_text = [&](const auto& candidate) {
    return !utf8::is_valid(candidate.path) && utf8::lossy(candidate.path) == named.shown;
  };
  auto found = std::ranges::find_if(candidates, by_bytes);
  if (found == candidates.end()) found = std::ranges::find_if(candidates, by_text);
  if (found != candidates.end()) {
    named.wanted = found->path;
    named.present = !found->prunable && is_directory(named.wanted);
    named.entry = std::move(*found);
    return named;
  }
  return fail(ErrorCode::bad_request, named.shown + " is not a worktree of this repository.");
}

}  // namespace vyn::dispatch
