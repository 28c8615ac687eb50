// The changes of the store's records, their refusals, and the worktree memory over them.
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/store/store.h"
#include "core/store/store_memory.h"
#include "tests/store/state_file.h"
#include "tests/support/temp_repo.h"

namespace vyn::store {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Each helper sets a single member of a patch and leaves the others unset, so that an update
// changes only that member.
dto::SettingsPatch secs(std::uint32_t n) {
  dto::SettingsPatch p;
  p.fetch_interval_secs = n;
  return p;
}
dto::SettingsPatch pattern(std::string text) {
  dto::SettingsPatch p;
  p.worktree_pattern = std::move(text);
  return p;
}
dto::SettingsPatch editor(std::optional<std::string> command) {
  dto::SettingsPatch p;
  p.editor_command = std::move(command);
  return p;
}
dto::RepoPrefsPatch no_ff(bool value) {
  dto::RepoPrefsPatch p;
  p.merge_no_ff = value;
  return p;
}

// Twenty-one repositories are one more than the list keeps. Each add puts its entry at the front,
// so the first one added, r0, falls off the end.
TEST(StoreChanges, AddRecentMovesToFrontResolvesLinksAndKeepsTwenty) {
  TempDir dir;
  auto store = Store::load(dir / "config");
  fs::create_directories(dir / "repos");
  for (int i = 0; i < 21; ++i) {
    const fs::path repo = dir / "repos" / ("r" + std::to_string(i));
    fs::create_directory(repo);
    ASSERT_TRUE(store->add_recent(repo));
  }
  auto recents = store->recents();
  ASSERT_EQ(recents.size(), 20u);
  EXPECT_EQ(recents.front().name, "r20");
  EXPECT_EQ(recents.back().name, "r1");  // r0, the oldest, is gone

  // Adding a path that is already listed moves its entry to the front instead of adding a second
  // one.
  ASSERT_TRUE(store->add_recent(dir / "repos" / "r5"));
  recents = store->recents();
  EXPECT_EQ(recents.size(), 20u);
  EXPECT_EQ(recents.front().name, "r5");
  EXPECT_EQ(std::count_if(recents.begin(), recents.end(),
                          [](const Recent& r) { return r.name == "r5"; }),
            1);
  EXPECT_GT(recents.front().last_opened_ms, 0);

  // The link is resolved before it is stored: the path is the canonical target, and the name is
  // the target's last component.
  fs::create_directory_symlink(dir / "repos" / "r7", dir / "link");
  ASSERT_TRUE(store->add_recent(dir / "link"));
  EXPECT_EQ(store->recents().front().path, fs::canonical(dir / "repos" / "r7").string());
  EXPECT_EQ(store->recents().front().name, "r7");

  // The root has no last component, so its name is the path itself, "/". That name also reaches
  // the saved file.
  ASSERT_TRUE(store->add_recent("/"));
  EXPECT_EQ(store->recents().front(), (Recent{"/", "/", store->recents().front().last_opened_ms}));
  EXPECT_EQ(file_json(dir / "config")["recents"][0]["name"], "/");
}

// state.json is deleted after the first save, so any later write would bring it back. Removing an
// absent path returns the unchanged list and writes nothing. Removing the real entry writes a file
// with an empty list.
TEST(StoreChanges, RemoveRecentThatIsAbsentWritesNothing) {
  TempDir dir;
  auto store = Store::load(dir.path());
  ASSERT_TRUE(store->add_recent(dir.path()));
  const auto mtime = fs::last_write_time(dir / "state.json");
  fs::remove(dir / "state.json");
  auto unchanged = store->remove_recent("/not/there");
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(unchanged->size(), 1u);
  EXPECT_FALSE(fs::exists(dir / "state.json"));
  (void)mtime;
  auto removed = store->remove_recent(store->recents()[0].path);
  ASSERT_TRUE(removed);
  EXPECT_TRUE(removed->empty());
  EXPECT_EQ(file_json(dir.path())["recents"], nlohmann::json::array());
}

// Every refusal is a bad_request error with this exact text. The last case is wrong in both
// members and gets the interval's text, so the interval is checked before the pattern.
TEST(StoreChanges, SettingsRefusalsAndTheirTexts) {
  struct Case {
    dto::SettingsPatch patch;
    std::string message;
  };
  const std::string outside =
      "The worktree location must be outside the repository's folder (start it with ../): a "
      "worktree inside it would show up there as untracked files.";
  const std::string placeholder =
      "The worktree location must contain {branch}, so that each branch gets its own folder.";
  const std::vector<Case> cases = {
      {secs(29), "The fetch interval must be 0 (off) or 30 to 86400 seconds, not 29."},
      {secs(86401), "The fetch interval must be 0 (off) or 30 to 86400 seconds, not 86401."},
      {pattern("wt/{branch}"), outside},
      {pattern("./wt/{branch}"), outside},
      {pattern("{branch}"), outside},
      {pattern("../{repo}.worktrees"), placeholder},
      {pattern(" ../{repo}/{branch} "), outside},
      {[] { auto p = secs(1); p.worktree_pattern = "x"; return p; }(),
       "The fetch interval must be 0 (off) or 30 to 86400 seconds, not 1."},
  };
  TempDir dir;
  auto store = Store::load(dir.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto refused = store->update_settings(c.patch);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), CoreError::make(ErrorCode::bad_request, c.message));
  }
  // Refused patches change nothing in memory, and they never create the file.
  EXPECT_EQ(store->settings(), Settings{});
  EXPECT_FALSE(fs::exists(dir / "state.json"));
}

// 0, 30 and 86400 are the edges of the accepted range. The editor command is stored with its
// spaces as given.
TEST(StoreChanges, SettingsUpdatesApplyAsGiven) {
  TempDir dir;
  auto store = Store::load(dir.path());
  for (std::uint32_t n : {0u, 30u, 86400u}) {
    auto s = store->update_settings(secs(n));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->fetch_interval_secs, n);
  }
  auto both = editor("  code -w ");
  both.worktree_pattern = "../{repo}-{branch}";
  auto s = store->update_settings(both);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->editor_command, "  code -w ");
  EXPECT_EQ(s->worktree_pattern, "../{repo}-{branch}");
  EXPECT_EQ(file_json(dir.path())["settings"]["editorCommand"], "  code -w ");

  // A blank pattern falls back to kDefaultWorktreePattern, and a blank editor command clears it.
  // An explicit null also clears it, as the "vi" step shows.
  s = store->update_settings(pattern("   "));
  EXPECT_EQ(s->worktree_pattern, kDefaultWorktreePattern);
  EXPECT_EQ(s->editor_command, "  code -w ");  // absent leaves it
  s = store->update_settings(editor(" \t"));
  EXPECT_EQ(s->editor_command, std::nullopt);
  ASSERT_TRUE(store->update_settings(editor("vi")));
  s = store->update_settings(editor(std::nullopt));
  EXPECT_EQ(s->editor_command, std::nullopt);
  EXPECT_EQ(store->settings(), *s);
  // A fresh load reads back the same settings, so each change reached the file.
  EXPECT_EQ(Store::load(dir.path())->settings(), *s);
}

// Asking for an unknown repository's prefs gives the defaults and writes nothing. An empty patch
// writes a full entry under the canonical path, with activeWorktree null and mergeNoFf true.
TEST(StoreChanges, RepoPrefsDefaultsAndAnEmptyPatchWritesTheEntry) {
  TempDir dir;
  auto store = Store::load(dir / "c");
  fs::create_directory(dir / "repo");
  EXPECT_EQ(store->repo_prefs(dir / "repo"), RepoPrefs{});
  auto prefs = store->set_repo_prefs(dir / "repo", {});
  ASSERT_TRUE(prefs);
  EXPECT_EQ(*prefs, RepoPrefs{});
  const std::string key = fs::canonical(dir / "repo").string();
  EXPECT_EQ(file_json(dir / "c")["repoPrefs"][key],
            nlohmann::json::parse(R"({"activeWorktree": null, "mergeNoFf": true})"));
  prefs = store->set_repo_prefs(dir / "repo", no_ff(false));
  EXPECT_EQ(prefs->merge_no_ff, false);
  EXPECT_EQ(Store::load(dir / "c")->repo_prefs(dir / "repo").merge_no_ff, false);
}

// remember stores the worktree's canonical path. Remembering the same value again writes nothing,
// so the deleted state.json stays absent.
TEST(StoreChanges, ActiveWorktreeIsWrittenOnceAndReadOnlyWhileItIsAFolder) {
  TempDir dir;
  auto store = Store::load(dir / "c");
  fs::create_directories(dir / "repo");
  fs::create_directories(dir / "wt");
  StoreMemory memory(store);
  memory.remember((dir / "repo").string(), (dir / "wt").string());
  EXPECT_EQ(memory.remembered((dir / "repo").string()), fs::canonical(dir / "wt").string());
  // The same value again writes nothing.
  fs::remove(dir / "c" / "state.json");
  memory.remember((dir / "repo").string(), (dir / "wt").string());
  EXPECT_FALSE(fs::exists(dir / "c" / "state.json"));

  const std::string key = fs::canonical(dir / "repo").string();
  const std::string kept = fs::canonical(dir / "wt").string();
  // Once the worktree folder is gone, remembered answers nullopt, but the store still holds the
  // stored path.
  fs::remove(dir / "wt");
  EXPECT_EQ(memory.remembered((dir / "repo").string()), std::nullopt);
  EXPECT_EQ(store->repo_prefs(dir / "repo").active_worktree, kept);

  memory.remember((dir / "repo").string(), std::nullopt);
  EXPECT_EQ(file_json(dir / "c")["repoPrefs"][key]["activeWorktree"], nullptr);
}

// The configuration path is an ordinary file, so every save fails. remember drops the error, and
// the value is not kept in memory either.
TEST(StoreChanges, FailedRememberIsDropped) {
  TempDir dir;
  write_file(dir / "c", "a file where the folder should be");
  auto store = Store::load(dir / "c");
  StoreMemory memory(store);
  memory.remember("/r", "/");
  EXPECT_EQ(memory.remembered("/r"), std::nullopt);
}

// Four threads each change ten repositories, first through StoreMemory and then through
// set_repo_prefs. All 40 entries end with both members, so no change overwrote another's member.
TEST(StoreChanges, ConcurrentChangesAllLand) {
  TempDir dir;
  auto store = Store::load(dir.path());
  StoreMemory memory(store);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        const std::string root = "/repo-" + std::to_string(t) + "-" + std::to_string(i);
        memory.remember(root, "/");
        ASSERT_TRUE(store->set_repo_prefs(root, no_ff(false)));
      }
    });
  }
  for (auto& t : threads) t.join();
  const auto saved = file_json(dir.path())["repoPrefs"];
  EXPECT_EQ(saved.size(), 40u);
  for (const auto& [root, entry] : saved.items()) {
    EXPECT_EQ(entry["activeWorktree"], "/") << root;
    EXPECT_EQ(entry["mergeNoFf"], false) << root;
  }
}

}  // namespace
}  // namespace vyn::store
