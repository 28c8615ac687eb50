// What changed in a repository's common git directory since the change loop last looked, and
// the classification of one watcher event into it. Plain value type; note_change is pure.
#pragma once

#include <string>

#include "core/repo/git_dir_change.h"
#include "core/watcher/event.h"

namespace vyn::watcher {

// The one change type, shared with the worktree reads that consume it.
using GitDirChange = repo::GitDirChange;

// Records `event` into `change`; true when it recorded anything. Lock files, reflogs and
// objects record nothing, so git's own bookkeeping while it works wakes nobody.
bool note_change(const std::string& git_dir, const Event& event, GitDirChange& change);

}  // namespace vyn::watcher
