/*
 * Tests the tree watcher's batching on its own. Ignored is parsed from a NUL-separated listing and
 * asked whether it covers a root-relative path. note_tree_event folds one event under a root into
 * a Batch and returns whether it recorded anything. A Batch holds relative paths, folders that
 * stand for many paths once paths fill up, and flags for a rescan, a rereading of the ignore list
 * and the root being gone.
 */
#include "core/watcher/tree_batch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_repo.h"

namespace vyn::watcher {
namespace {

TEST(Ignored, ParsesFoldersAndFilesAndCoversWhatIsInside) {
  // Entries are NUL-separated, and a trailing slash marks a folder and is dropped. The empty entry
  // between a.log and deep/x/ is skipped, and an invalid byte in a name is replaced. `sizeof raw -
  // 1` drops only the literal's final NUL.
  const char raw[] = "build/\0a.log\0\0deep/x/\0bad\xff\0";
  const auto ignored = Ignored::parse(std::string(raw, sizeof raw - 1));
  EXPECT_EQ(ignored.folders, (std::set<std::string, std::less<>>{"build", "deep/x"}));
  EXPECT_EQ(ignored.files, (std::set<std::string, std::less<>>{"a.log", "bad\xEF\xBF\xBD"}));
  for (const char* yes : {"build", "build/o.o", "build/sub/o.o", "a.log", "deep/x", "deep/x/y"}) {
    EXPECT_TRUE(ignored.covers(yes)) << yes;
  }
  // Covering works by whole components from the root. A folder covers itself and what is under it,
  // and a file covers only itself. Neither covers a longer name, a parent, or the same name deeper
  // down.
  for (const char* no : {"buildx", "src/build", "deep", "deep/y", "a.log/x", "a.lo"}) {
    EXPECT_FALSE(ignored.covers(no)) << no;
  }
  const auto none = Ignored::parse("");
  EXPECT_TRUE(none.folders.empty() && none.files.empty());
  EXPECT_FALSE(none.covers("anything"));
}

TEST(NoteTreeEvent, DropsGitFoldersIgnoredPathsAndTheRootItself) {
  // The length is eleven: "out/", NUL, "x.tmp", NUL. A plain C string would stop at the first NUL.
  Ignored ignored = Ignored::parse(std::string("out/\0x.tmp\0", 11));
  // These are all dropped: a .git folder at any depth, ignored paths, a modify of the root, paths
  // outside the root, and a sibling whose name only starts with the root's. A name like .gitx
  // below is kept, and paths are stored relative to the root.
  const std::vector<std::string> quiet = {"/w/.git/index", "/w/sub/.git/HEAD", "/w/out/a.o",
                                          "/w/x.tmp",      "/w",               "/other/file",
                                          "/wx/file"};
  for (const auto& path : quiet) {
    Batch batch;
    EXPECT_FALSE(note_tree_event("/w", ignored, {EventKind::modify, false, {path}}, batch)) << path;
    EXPECT_EQ(batch, Batch{}) << path;
  }
  Batch batch;
  EXPECT_FALSE(note_tree_event("/w", ignored, {EventKind::access, false, {"/w/a"}}, batch));
  EXPECT_TRUE(note_tree_event("/w", ignored, {EventKind::modify, false, {"/w/src/a.c", "/w/.gitx"}}, batch));
  EXPECT_EQ(batch.paths, (std::set<std::string>{"src/a.c", ".gitx"}));
  EXPECT_FALSE(batch.rescan || batch.reread_ignored);
}

TEST(NoteTreeEvent, TheRootDeletedOrMovedAwayIsRecordedAsGone) {
  const Ignored none;
  struct Case {
    Event event;
    bool gone;
  };
  const Case cases[] = {
      {{EventKind::remove, false, {"/w"}}, true},
      {{EventKind::modify, true, {"/w"}}, true},
      {{EventKind::modify, false, {"/w"}}, false},  // its attributes changed: it is still there
      {{EventKind::create, false, {"/w"}}, false},
      {{EventKind::remove, false, {"/w/sub"}}, false},
      {{EventKind::modify, true, {"/w/sub"}}, false},
  };
  for (const auto& c : cases) {
    Batch batch;
    // Any path below the root is recorded, so those calls return true even when the root is not
    // gone. The root itself never enters paths as an empty string.
    EXPECT_EQ(note_tree_event("/w", none, c.event, batch), c.gone || c.event.paths[0] != "/w");
    EXPECT_EQ(batch.root_gone, c.gone) << c.event.paths[0];
    EXPECT_EQ(batch.paths.contains(""), false);
  }
}

TEST(NoteTreeEvent, IgnoreFilesNewFoldersAndPathlessEventsAskForARereading) {
  // A real folder is needed, because only a created or moved-in path that is a directory on disk
  // asks for a rereading; "file" and "vanished" do not.
  testing::TempDir dir;
  std::filesystem::create_directory(dir / "newdir");
  testing::write_file(dir / "file", "x");
  const std::string root = dir.path().string();
  const Ignored none;
  struct Case {
    Event event;
    bool reread;
    bool rescan;
  };
  // An event with no paths cannot be placed, so it asks for both a rescan and a rereading.
  const Case cases[] = {
      {{EventKind::modify, false, {root + "/.gitignore"}}, true, false},
      {{EventKind::modify, false, {root + "/sub/.gitignore"}}, true, false},
      {{EventKind::create, false, {root + "/newdir"}}, true, false},
      {{EventKind::modify, true, {root + "/newdir"}}, true, false},
      {{EventKind::modify, false, {root + "/newdir"}}, false, false},
      {{EventKind::create, false, {root + "/file"}}, false, false},
      {{EventKind::create, false, {root + "/vanished"}}, false, false},
      {{EventKind::other, false, {}}, true, true},
  };
  for (const auto& c : cases) {
    Batch batch;
    EXPECT_TRUE(note_tree_event(root, none, c.event, batch));
    EXPECT_EQ(batch.reread_ignored, c.reread) << (c.event.paths.empty() ? "" : c.event.paths[0]);
    EXPECT_EQ(batch.rescan, c.rescan);
  }
}

TEST(NoteTreeEvent, AFullBatchDegradesToFoldersThenToARescan) {
  const Ignored none;
  Batch batch;
  auto note = [&](const std::string& rel) {
    note_tree_event("/w", none, {EventKind::modify, false, {"/w/" + rel}}, batch, 3);
  };
  for (const char* rel : {"a/1", "a/2", "b/1"}) note(rel);
  EXPECT_EQ(batch.paths.size(), 3u);
  EXPECT_FALSE(batch.reread_ignored);
  note("a/1");  // already held: nothing to degrade
  EXPECT_TRUE(batch.folders.empty());
  // With paths full at 3, a/3 and a/4 are held as folder a, c/d/1 as c/d, and e/1 as e. That makes
  // three folders, the same limit, and holding folders also asks for a rereading.
  for (const char* rel : {"a/3", "a/4", "c/d/1", "e/1"}) note(rel);
  EXPECT_EQ(batch.folders, (std::set<std::string>{"a", "c/d", "e"}));
  EXPECT_TRUE(batch.reread_ignored);
  EXPECT_FALSE(batch.rescan);
  note("a/5");  // its folder is held already
  EXPECT_FALSE(batch.rescan);
  // A fourth folder would pass the limit, so the batch turns to a rescan and the folders stay at
  // three.
  note("f/1");
  EXPECT_TRUE(batch.rescan);
  EXPECT_EQ(batch.folders.size(), 3u);

  Batch top;
  for (const char* rel : {"1", "2", "3", "4"}) {
    note_tree_event("/w", none, {EventKind::modify, false, {std::string("/w/") + rel}}, top, 3);
  }
  EXPECT_TRUE(top.rescan);  // an entry of the root has no folder to stand for it
  EXPECT_TRUE(top.folders.empty());
}

}  // namespace
}  // namespace vyn::watcher
