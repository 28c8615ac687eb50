#include "core/repo/main_worktree.h"

#include "core/repo/facts_read.h"
#include "core/repo/paths.h"
#include "core/repo/repo.h"

namespace vyn::repo {
namespace fs = std::filesystem;

namespace {

const git::worktrees::WorktreeEntry* main_entry(
    const std::vector<git::worktrees::WorktreeEntry>& listed) {
  for (const auto& entry : listed) {
    if (entry.is_main) return &entry;
  }
  return nullptr;
}

// A submodule records its working folder in its git folder's configuration; git finds it from
// there. A separate git folder records none: git then refuses.
std::optional<fs::path> recorded_working_folder(const git::GitRunner& runner,
                                                const fs::path& common_dir) {
  auto asked = runner.run(common_dir, {"rev-parse", "--show-toplevel"}, false);
  if (!asked || asked->code != 0) return std::nullopt;
  std::string out = asked->out;
  if (out.ends_with('\n')) out.pop_back();
  if (out.empty() || out.find('\n') != std::string::npos) return std::nullopt;
  const fs::path folder = canonical(out);
  if (!is_directory(path_string(folder))) return std::nullopt;
  return folder;
}

}  // namespace

MainWorktree find_main_worktree(const git::GitRunner& runner,
                                const std::vector<git::worktrees::WorktreeEntry>& listed,
                                const fs::path& toplevel, const fs::path& common_dir,
                                bool opened_main) {
  const auto* main = main_entry(listed);
  if (main == nullptr) return {toplevel, false, {}};
  const bool is_git_folder = paths_equal(main->path, common_dir);
  if (!main->bare && !is_git_folder) return {main->path, false, {}};
  // The opened folder's git folder is the common one, and it has files: it is the main
  // worktree, whatever the listing says.
  if (opened_main) return {toplevel, false, main->path};
  if (is_git_folder && !main->bare) {
    if (auto folder = recorded_working_folder(runner, common_dir)) {
      return {*folder, false, main->path};
    }
  }
  // Opened through a linked worktree, with no known folder for the main one: the repository
  // works like a bare one, whose linked worktrees are its only working trees.
  return {main->path, true, main->path};
}

std::vector<git::worktrees::WorktreeEntry> with_main_worktree(
    std::vector<git::worktrees::WorktreeEntry> listed, const MainWorktree& main) {
  if (main.listed_as.empty()) return listed;
  for (auto& entry : listed) {
    if (!entry.is_main || !paths_equal(entry.path, main.listed_as)) continue;
    entry.path = path_string(main.path);
    entry.bare = main.bare;
  }
  return listed;
}

std::vector<git::worktrees::WorktreeEntry> listed_worktrees(
    const Repo& repo, std::vector<git::worktrees::WorktreeEntry> listed) {
  return with_main_worktree(canonical_paths(std::move(listed)),
                            {repo.root_path, repo.main_is_bare, repo.main_listed_as});
}

}  // namespace vyn::repo
