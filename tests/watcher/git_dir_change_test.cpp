/*
 * Checks note_change, which sorts the paths of one event under the git folder "/r/.git" into a
 * GitDirChange and returns whether it recorded anything. The expected values list its parts in
 * aggregate order: worktree names, a change flag, a refs flag and a fourth flag. Each check
 * compares both the filled result and the return value.
 */
#include "core/watcher/git_dir_change.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vyn::watcher {
namespace {

const std::string kDir = "/r/.git";

// Runs note_change on a fresh GitDirChange with one event of the given kind and its middle flag
// false. When `recorded` is given, it receives the return value.
GitDirChange noted(std::vector<std::string> paths, EventKind kind = EventKind::modify,
                   bool* recorded = nullptr) {
  GitDirChange change;
  const bool r = note_change(kDir, Event{kind, false, std::move(paths)}, change);
  if (recorded != nullptr) *recorded = r;
  return change;
}

TEST(NoteChange, GitsOwnBookkeepingRecordsNothing) {
  const std::vector<std::string> quiet[] = {
      {"/r/.git/index.lock"},
      {"/r/.git/refs/heads/main.lock"},
      {"/r/.git/.lock"},
      {"/r/.git/logs/HEAD"},
      {"/r/.git/logs/refs/heads/main"},
      {"/r/.git/objects/ab/cdef"},
      {"/r/.git/objects"},
      {"/r/.git/worktrees/feature/logs/HEAD"},
      {"/elsewhere/.git/HEAD"},
      {"/r/.gitx/HEAD"},
  };
  for (const auto& paths : quiet) {
    // Starts true, so a false afterwards can only come from note_change.
    bool recorded = true;
    EXPECT_TRUE(noted(paths, EventKind::modify, &recorded).empty()) << paths[0];
    EXPECT_FALSE(recorded) << paths[0];
  }
  bool recorded = true;
  // An access event records nothing, even for a path that a modify would count.
  EXPECT_TRUE(noted({"/r/.git/HEAD"}, EventKind::access, &recorded).empty());
  EXPECT_FALSE(recorded);
}

TEST(NoteChange, ClassifiesByFirstComponent) {
  struct Case {
    std::string path;
    GitDirChange want;
  };
  // Matching is by the first component under the git folder and is case-sensitive. "Refs" is not
  // "refs", so it falls to the change flag like any name not listed. A worktree name that is not
  // valid UTF-8 comes back with its bad byte replaced.
  const Case cases[] = {
      {"/r/.git/HEAD", {{}, true, false, false}},
      {"/r/.git/index", {{}, true, false, false}},
      {"/r/.git/MERGE_HEAD", {{}, true, false, false}},
      {"/r/.git/refs/heads/main", {{}, false, true, false}},
      {"/r/.git/config", {{}, false, true, false}},
      {"/r/.git/FETCH_HEAD", {{}, false, true, false}},
      {"/r/.git/packed-refs", {{}, false, true, false}},
      {"/r/.git/worktrees", {{}, false, true, false}},
      {"/r/.git/worktrees/feature/HEAD", {{"feature"}, false, false, false}},
      {"/r/.git/worktrees/b\xff", {{"b\xEF\xBF\xBD"}, false, false, false}},
      {"/r/.git", {{}, false, false, true}},
      {"/r/.git/Refs/x", {{}, true, false, false}},
  };
  for (const auto& c : cases) {
    bool recorded = false;
    EXPECT_EQ(noted({c.path}, EventKind::modify, &recorded), c.want) << c.path;
    EXPECT_TRUE(recorded) << c.path;
  }
  bool recorded = false;
  // An event with no paths sets the fourth flag, as an event on the git folder itself does.
  EXPECT_EQ(noted({}, EventKind::other, &recorded), (GitDirChange{{}, false, false, true}));
  EXPECT_TRUE(recorded);
}

TEST(NoteChange, OneEventMayRecordSeveralThingsAndSkipsItsQuietPaths) {
  const auto change = noted({"/r/.git/logs/HEAD", "/r/.git/index", "/r/.git/refs/tags/v1",
                             "/r/.git/worktrees/a/index"});
  EXPECT_EQ(change, (GitDirChange{{"a"}, true, true, false}));
}

}  // namespace
}  // namespace vyn::watcher
