// What git ignores in a worktree, as its ignore listing names it, and the reading of that
// listing. Ignored is a plain value; SharedIgnored is the copy a watcher's callback and its loop
// share (the read lock for checks, the write lock only to store a fresh list).
#pragma once

#include <chrono>
#include <functional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/git/runner.h"
#include "core/rt/rw_lock.h"

namespace vyn::watcher {

struct Ignored {
  // Relative paths with "/" separators: whole ignored folders (without their trailing "/")
  // and single ignored entries.
  std::set<std::string, std::less<>> folders;
  std::set<std::string, std::less<>> files;

  // The NUL-separated output of the ignore listing.
  static Ignored parse(std::string_view output);
  // True for an ignored entry, an ignored folder or anything inside one.
  bool covers(std::string_view rel) const;

  bool operator==(const Ignored&) const = default;
};

struct SharedIgnored {
  mutable rt::RwLock lock;
  Ignored value;
};

// A repository's ignore listing runs in a fraction of a second; past this something is wrong
// (a hung network file system), and the watcher does without it.
inline constexpr std::chrono::milliseconds kIgnoredReadLimit = std::chrono::seconds(10);

// Runs git's ignore listing in `worktree`. Fails with the run's error, or with "Reading what
// git ignores took too long." (git_failed) once `limit` passes; git is then killed. A stop on
// `st` kills git too and gives the run's cancelled error.
Result<Ignored> read_ignored(const git::GitRunner& runner, const std::string& worktree,
                             std::chrono::milliseconds limit, std::stop_token st);

}  // namespace vyn::watcher
