// The main worktree of repositories whose git folder lives apart from their files: a submodule
// (its git folder inside the superproject's .git/modules) or a repository made with a separate
// git folder. git lists that git folder as the main worktree; the model names the folder that
// holds the files instead, so that status, stashes, watchers and operations work where the
// files are. Pure functions apart from one git run at the open; safe from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/git/runner.h"
#include "core/git/worktrees.h"

namespace vyn::repo {

class Repo;

struct MainWorktree {
  // Where the main worktree's files are; the listed folder when none is known.
  std::filesystem::path path;
  // No folder with the main worktree's files is known: the repository is bare, or its files
  // are somewhere git does not record.
  bool bare = false;
  // The folder git lists as the main worktree when that is not where its files are (the git
  // folder itself); empty when the listing is right.
  std::string listed_as;
};

// Decided once at the open from the listing read there (canonical paths). `toplevel` is the
// opened folder's working tree and `opened_main` whether that is the main one (its git folder
// is the common git folder).
MainWorktree find_main_worktree(const git::GitRunner& runner,
                                const std::vector<git::worktrees::WorktreeEntry>& listed,
                                const std::filesystem::path& toplevel,
                                const std::filesystem::path& common_dir, bool opened_main);

// The listing with its main entry naming the main worktree's files.
std::vector<git::worktrees::WorktreeEntry> with_main_worktree(
    std::vector<git::worktrees::WorktreeEntry> listed, const MainWorktree& main);

// A listing read for `repo` (any paths), made canonical and with its main entry corrected.
std::vector<git::worktrees::WorktreeEntry> listed_worktrees(
    const Repo& repo, std::vector<git::worktrees::WorktreeEntry> listed);

}  // namespace vyn::repo
