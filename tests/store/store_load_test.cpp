// Loading "state.json": defaults, bad files kept aside, lenient members, the backup copy, and
// members the store does not model carried through saves.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "core/store/store.h"
#include "tests/store/state_file.h"
#include "tests/support/temp_repo.h"

namespace vyn::store {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Sorted names, so that comparisons do not depend on the order the directory lists them.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> names_starting(const fs::path& folder, const std::string& prefix) {
  std::vector<std::string> out;
  for (auto& n : names_in(folder)) {
    if (n.starts_with(prefix)) out.push_back(n);
  }
  return out;
}

// A folder that does not exist yet gives the defaults and no problem. The first save creates it
// and writes the four members with sorted keys, a two-space indent and no final newline. No
// temporary file is left behind.
TEST(StoreLoad, MissingFileGivesDefaultsAndFirstSaveWritesFourMembers) {
  TempDir dir;
  auto store = Store::load(dir / "config");
  EXPECT_EQ(store->problem(), std::nullopt);
  EXPECT_EQ(store->settings(), Settings{});
  EXPECT_EQ(store->settings().worktree_pattern, "../{repo}.worktrees/{branch}");
  EXPECT_EQ(store->settings().fetch_interval_secs, 300u);
  EXPECT_TRUE(store->recents().empty());
  ASSERT_TRUE(store->save_session(Session{{"/a"}, "/a"}));
  EXPECT_EQ(read_file(dir / "config" / "state.json"),
            "{\n"
            "  \"recents\": [],\n"
            "  \"repoPrefs\": {},\n"
            "  \"session\": {\n"
            "    \"active\": \"/a\",\n"
            "    \"tabs\": [\n"
            "      \"/a\"\n"
            "    ]\n"
            "  },\n"
            "  \"settings\": {\n"
            "    \"editorCommand\": null,\n"
            "    \"fetchIntervalSecs\": 300,\n"
            "    \"theme\": \"system\",\n"
            "    \"worktreePattern\": \"../{repo}.worktrees/{branch}\"\n"
            "  }\n"
            "}");
  EXPECT_EQ(names_in(dir / "config"), std::vector<std::string>{"state.json"});
}

TEST(StoreLoad, TextIsEscapedOnlyWhereJsonRequires) {
  TempDir dir;
  auto store = Store::load(dir.path());
  ASSERT_TRUE(store->save_session(Session{{"a/b \"q\" \\ \t\n\x01\x7f é ✓"}, std::nullopt}));
  const std::string text = read_file(dir / "state.json");
  EXPECT_NE(text.find(R"("a/b \"q\" \\ \t\n\u0001)" "\x7f" " é ✓\""), std::string::npos) << text;
  EXPECT_FALSE(text.ends_with("\n"));
}

// Text that does not parse into an object, including an empty or truncated file, is moved aside
// byte for byte to "state.json.bad-<suffix>". No problem is raised, and the next save writes a
// fresh object.
TEST(StoreLoad, FilesThatHoldNoObjectAreMovedAsideAndDefaultsUsed) {
  for (const std::string content : {"[1, 2]", "\"text\"", "not json {", "", "{\"a\": 1"}) {
    SCOPED_TRACE(content);
    TempDir dir;
    write_file(dir / "state.json", content);
    auto store = Store::load(dir.path());
    EXPECT_EQ(store->problem(), std::nullopt);
    EXPECT_EQ(store->settings(), Settings{});
    const auto aside = names_starting(dir.path(), "state.json.bad-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(dir / aside[0]), content);
    EXPECT_FALSE(fs::exists(dir / "state.json"));
    ASSERT_TRUE(store->save_session(Session{}));
    EXPECT_TRUE(file_json(dir.path()).is_object());
  }
}

// A well-formed file nested deeper than the store reads is the user's: it is shown as unreadable
// and kept as it is, not moved aside with every setting silently reset.
TEST(StoreLoad, DeeplyNestedFileIsUnreadableAndKeptNotCrashedOn) {
  TempDir dir;
  // 100000 opening brackets closed by as many closing ones make valid JSON that is far deeper than
  // the 128 levels the store reads.
  const std::string deep =
      "{\"x\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
  write_file(dir / "state.json", deep);
  auto store = Store::load(dir.path());
  EXPECT_EQ(store->problem(), (dir / "state.json").string() +
                                  " could not be read (it is nested deeper than 128 levels)");
  EXPECT_EQ(store->settings(), Settings{});
  // The save reports success but only changes memory; the file and the folder's listing stay as
  // they were.
  ASSERT_TRUE(store->save_session(Session{{"/kept"}, std::nullopt}));
  EXPECT_EQ(read_file(dir / "state.json"), deep) << "nothing is written while the problem stands";
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});

  // A reset moves the file to "state.json.unreadable-<suffix>" and writes what memory holds,
  // including the tab saved while the problem stood.
  ASSERT_TRUE(store->reset());
  EXPECT_EQ(store->problem(), std::nullopt);
  const auto aside = names_starting(dir.path(), "state.json.unreadable-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_file(dir / aside[0]), deep);
  EXPECT_EQ(file_json(dir.path())["session"]["tabs"], nlohmann::json::array({"/kept"}));
}

// The depth alone does not make a file unreadable: text that is no valid JSON anyway is handled
// like any bad file, moved aside with no problem raised.
TEST(StoreLoad, DeeplyNestedTextThatIsNoJsonIsMovedAside) {
  TempDir dir;
  write_file(dir / "state.json", "{\"x\": " + std::string(100000, '[') + "}");
  auto store = Store::load(dir.path());
  EXPECT_EQ(store->problem(), std::nullopt);
  EXPECT_EQ(names_starting(dir.path(), "state.json.bad-").size(), 1u);
  EXPECT_FALSE(fs::exists(dir / "state.json"));
}

// Opening a named pipe for reading waits for a writer; the load must not.
TEST(StoreLoad, NamedPipeIsUnreadableAndDoesNotBlock) {
  TempDir dir;
  const fs::path file = dir / "state.json";
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  // The load runs on its own thread, so a load blocked on the pipe shows up as a timeout.
  auto loading = std::async(std::launch::async, [&] { return Store::load(dir.path()); });
  if (loading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Release the blocked load so that the test can end.
    const int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    ADD_FAILURE() << "the load waited on the named pipe";
  }
  auto store = loading.get();
  EXPECT_EQ(store->problem(), file.string() + " could not be read (not a regular file)");
  EXPECT_EQ(store->settings(), Settings{});
  ASSERT_TRUE(store->save_session(Session{{"/x"}, std::nullopt}));
  struct stat st;
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  // lstat looks at the entry itself: it is still the pipe, so the save wrote nothing.
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "nothing is written while the problem stands";

  // The reset moves the pipe aside under the unreadable name and writes the file from memory.
  ASSERT_TRUE(store->reset());
  EXPECT_EQ(store->problem(), std::nullopt);
  EXPECT_EQ(names_starting(dir.path(), "state.json.unreadable-").size(), 1u);
  EXPECT_EQ(file_json(dir.path())["session"]["tabs"], nlohmann::json::array({"/x"}));
}

// The problem carries the system's text for the failed read, here "Is a directory".
TEST(StoreLoad, FolderNamedStateJsonIsUnreadableAndNothingIsWritten) {
  TempDir dir;
  fs::create_directory(dir / "state.json");
  auto store = Store::load(dir.path());
  EXPECT_EQ(store->problem(), (dir / "state.json").string() + " could not be read (Is a directory)");
  EXPECT_EQ(store->settings(), Settings{});
  // Changes live in memory only while the problem stands.
  ASSERT_TRUE(store->save_session(Session{{"/x"}, std::nullopt}));
  EXPECT_EQ(store->session().tabs, std::vector<std::string>{"/x"});
  EXPECT_TRUE(fs::is_directory(dir / "state.json"));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});
}

TEST(StoreLoad, UnreadableFileIsResetToMemory) {
  // Root reads the file despite its permissions, so the problem this test needs would never
  // appear.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads files without read permission";
  TempDir dir;
  write_file(dir / "state.json", "{}");
  fs::permissions(dir / "state.json", fs::perms::none);
  auto store = Store::load(dir.path());
  EXPECT_EQ(store->problem(),
            (dir / "state.json").string() + " could not be read (Permission denied)");
  ASSERT_TRUE(store->save_session(Session{{"/kept"}, std::nullopt}));
  ASSERT_TRUE(store->reset());
  EXPECT_EQ(store->problem(), std::nullopt);
  EXPECT_EQ(names_starting(dir.path(), "state.json.unreadable-").size(), 1u);
  EXPECT_EQ(file_json(dir.path())["session"]["tabs"], nlohmann::json::array({"/kept"}));
}

// The fetch interval is changed while the problem stands. The reset then moves the folder aside as
// it is and writes the interval into the new file.
TEST(StoreLoad, ResetMovesAFolderAsideAndWritesWhatMemoryHolds) {
  TempDir dir;
  fs::create_directory(dir / "state.json");
  auto store = Store::load(dir.path());
  ASSERT_TRUE(store->update_settings([] { dto::SettingsPatch p; p.fetch_interval_secs = 60; return p; }()));
  ASSERT_TRUE(store->reset());
  EXPECT_EQ(store->problem(), std::nullopt);
  const auto aside = names_starting(dir.path(), "state.json.unreadable-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(fs::is_directory(dir / aside[0]));
  EXPECT_EQ(file_json(dir.path())["settings"]["fetchIntervalSecs"], 60);
  // Without a problem a reset changes nothing.
  ASSERT_TRUE(store->reset());
  EXPECT_EQ(names_starting(dir.path(), "state.json.unreadable-").size(), 1u);
}

// The save writes state.json.<pid>.tmp first, so a non-empty folder at that name makes the write
// fail.
TEST(StoreLoad, ResetThatCannotSaveKeepsAProblemNamingBothPlaces) {
  TempDir dir;
  fs::create_directory(dir / "state.json");
  auto store = Store::load(dir.path());
  // The temporary file's name is taken by a folder that is not empty, so the write fails.
  const fs::path blocker = dir / ("state.json." + std::to_string(::getpid()) + ".tmp");
  fs::create_directories(blocker / "x");
  auto reset = store->reset();
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error().code, ErrorCode::io);
  // The move aside has already happened when the write fails. The error names the configuration
  // folder, and the problem names both paths and the failure's detail.
  EXPECT_EQ(reset.error().message, "Could not save settings to " + dir.path().string());
  const auto aside = names_starting(dir.path(), "state.json.unreadable-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(store->problem(), (dir / "state.json").string() + " was moved aside to " +
                                  (dir / aside[0]).string() +
                                  ", but settings could not be saved (" + *reset.error().detail + ")");
}

// Each member that does not read falls back to its own default, and the other members are not
// affected. 29 and 86401 are outside 0 or 30 to 86400, 60.0 is not a whole number, and -5 and
// 4294967296 do not fit an unsigned 32-bit value. Patterns that fail the placeholder or
// inside-the-repository checks fall back too.
TEST(StoreLoad, MembersAreReadLenientlyWithTheirDefaults) {
  struct Case {
    std::string settings;
    std::uint32_t secs;
    std::string pattern;
    dto::Theme theme;
  };
  const std::vector<Case> cases = {
      {R"({"fetchIntervalSecs": 29})", 300, std::string(kDefaultWorktreePattern), dto::Theme::system},
      {R"({"fetchIntervalSecs": 86401})", 300, std::string(kDefaultWorktreePattern), dto::Theme::system},
      {R"({"fetchIntervalSecs": 0})", 0, std::string(kDefaultWorktreePattern), dto::Theme::system},
      {R"({"fetchIntervalSecs": 30})", 30, std::string(kDefaultWorktreePattern), dto::Theme::system},
      {R"({"fetchIntervalSecs": 86400})", 86400, std::string(kDefaultWorktreePattern), dto::Theme::system},
      {R"({"fetchIntervalSecs": 60.0})", 300, std::string(kDefaultWorktreePattern), dto::Theme::system},
      {R"({"fetchIntervalSecs": -5})", 300, std::string(kDefaultWorktreePattern), dto::Theme::system},
      {R"({"fetchIntervalSecs": 4294967296})", 300, std::string(kDefaultWorktreePattern), dto::Theme::system},
      {R"({"worktreePattern": "{branch}"})", 300, std::string(kDefaultWorktreePattern), dto::Theme::system},
      {R"({"worktreePattern": "wt/{branch}"})", 300, std::string(kDefaultWorktreePattern), dto::Theme::system},
      {R"({"worktreePattern": "../{repo}.worktrees"})", 300, std::string(kDefaultWorktreePattern), dto::Theme::system},
      {R"({"worktreePattern": "/abs/{branch}"})", 300, "/abs/{branch}", dto::Theme::system},
      {R"({"worktreePattern": "../{repo}-{branch}"})", 300, "../{repo}-{branch}", dto::Theme::system},
      {R"({"theme": "dark"})", 300, std::string(kDefaultWorktreePattern), dto::Theme::dark},
      {R"({"theme": {"light": null}})", 300, std::string(kDefaultWorktreePattern), dto::Theme::light},
      {R"({"theme": {"dark": true}})", 300, std::string(kDefaultWorktreePattern), dto::Theme::system},
      {R"({"theme": "Dark"})", 300, std::string(kDefaultWorktreePattern), dto::Theme::system},
      {R"({"theme": 3})", 300, std::string(kDefaultWorktreePattern), dto::Theme::system},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    TempDir dir;
    write_file(dir / "state.json", R"({"settings": )" + c.settings + "}");
    const Settings s = Store::load(dir.path())->settings();
    EXPECT_EQ(s.fetch_interval_secs, c.secs);
    EXPECT_EQ(s.worktree_pattern, c.pattern);
    EXPECT_EQ(s.theme, c.theme);
  }
}

// Tabs keep their string items in order. A non-string "active" becomes nullopt. Within a prefs
// entry, each member falls back on its own: /r keeps mergeNoFf false but loses activeWorktree, and
// /t gets the default true.
TEST(StoreLoad, SessionAndPrefsKeepOnlyWhatReads) {
  TempDir dir;
  write_file(dir / "state.json", R"({
    "session": {"tabs": ["/a", 1, null, "/b"], "active": 7},
    "repoPrefs": {"/r": {"mergeNoFf": false, "activeWorktree": 3}, "/s": 5, "/t": {"mergeNoFf": "no"}},
    "settings": {"editorCommand": "  code -w  "}
  })");
  auto store = Store::load(dir.path());
  EXPECT_EQ(store->session(), (Session{{"/a", "/b"}, std::nullopt}));
  EXPECT_EQ(store->repo_prefs("/r"), (RepoPrefs{false, std::nullopt}));
  EXPECT_EQ(store->repo_prefs("/t"), (RepoPrefs{true, std::nullopt}));
  EXPECT_EQ(store->settings().editor_command, "  code -w  ");
  // An entry that is not an object is dropped from memory and stays in the file.
  ASSERT_TRUE(store->set_repo_prefs("/r", {}));
  EXPECT_EQ(file_json(dir.path())["repoPrefs"]["/s"], 5);
}

// The first 20 entries in file order are kept, r0 to r19. Cutting the list marks the load as
// corrected, so the first save copies the original text to "state.json.before-<ms>".
TEST(StoreLoad, RecentsAreCutToTwentyAndTheOldFileIsBackedUpOnce) {
  TempDir dir;
  nlohmann::json recents = nlohmann::json::array();
  for (int i = 0; i < 25; ++i) {
    recents.push_back({{"path", "/r" + std::to_string(i)}, {"name", "r"}, {"lastOpenedMs", i}});
  }
  const std::string original = nlohmann::json{{"recents", recents}}.dump();
  write_file(dir / "state.json", original);
  auto store = Store::load(dir.path());
  ASSERT_EQ(store->recents().size(), 20u);
  EXPECT_EQ(store->recents().front().path, "/r0");
  EXPECT_EQ(store->recents().back().path, "/r19");
  ASSERT_TRUE(store->save_session(Session{}));
  auto backups = names_starting(dir.path(), "state.json.before-");
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(read_file(dir / backups[0]), original);
  EXPECT_EQ(file_json(dir.path())["recents"].size(), 20u);
  // Only the first save after the corrected load copies the file.
  ASSERT_TRUE(store->save_session(Session{}));
  EXPECT_EQ(names_starting(dir.path(), "state.json.before-").size(), 1u);
}

TEST(StoreLoad, BackupNameTakenInTheSameMillisecondGetsACounter) {
  TempDir dir;
  write_file(dir / "state.json", R"({"settings": {"fetchIntervalSecs": 29}})");
  // A clock that stands still: the backup's first choice of name is known and can be taken.
  auto store = Store::load(dir.path(), [] { return std::int64_t{1700000000123}; });
  write_file(dir / "state.json.before-1700000000123", "x");
  // With the name taken, "-1" is appended, and the existing file is left untouched.
  ASSERT_TRUE(store->save_session(Session{}));
  EXPECT_EQ(read_file(dir / "state.json.before-1700000000123"), "x") << "a taken name stays as it was";
  EXPECT_EQ(read_file(dir / "state.json.before-1700000000123-1"),
            R"({"settings": {"fetchIntervalSecs": 29}})");
  EXPECT_EQ(names_starting(dir.path(), "state.json.before-").size(), 2u);
}

// A backup is made whenever the load had to drop or rewrite a modelled value: a float interval,
// the map form of a theme, settings that are no object, a non-string tab, a recent with an extra
// key or in array form, a non-boolean mergeNoFf, or a non-object prefs entry. Unknown members do
// not count, because they are carried through as they are.
TEST(StoreLoad, WhatSetsTheBackupFlag) {
  struct Case {
    std::string file;
    bool backup;
  };
  const std::vector<Case> cases = {
      {R"({"settings": {"fetchIntervalSecs": 300}})", false},
      {R"({"settings": {"fetchIntervalSecs": 300.0}})", true},
      {R"({"settings": {"theme": {"dark": null}}})", true},
      {R"({"settings": {"other": 1}})", false},
      {R"({"settings": []})", true},
      {R"({"session": {"tabs": ["/a"], "active": null}})", false},
      {R"({"session": {"tabs": ["/a", 2]}})", true},
      {R"({"recents": [{"path": "/a", "name": "a", "lastOpenedMs": 1}]})", false},
      {R"({"recents": [{"path": "/a", "name": "a", "lastOpenedMs": 1, "x": 2}]})", true},
      {R"({"recents": [["/a", "a", 1]]})", true},
      {R"({"repoPrefs": {"/r": {"mergeNoFf": false}}})", false},
      {R"({"repoPrefs": {"/r": {"mergeNoFf": 0}}})", true},
      {R"({"repoPrefs": {"/r": 1}})", true},
      {R"({"unknown": [1, 2]})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    write_file(dir / "state.json", c.file);
    auto store = Store::load(dir.path());
    ASSERT_TRUE(store->save_session(Session{}));
    EXPECT_EQ(names_starting(dir.path(), "state.json.before-").size(), c.backup ? 1u : 0u);
  }
}

// The readers' rules apply to each entry. Unknown keys are allowed, and arrays must hold exactly
// three items, so ["/e", "e"] and ["/f", "f", 6, 7] are dropped. Scalars, a non-string path and a
// time beyond the signed 64-bit range are dropped as well.
TEST(StoreLoad, RecentEntriesThatDoNotReadAreDropped) {
  TempDir dir;
  write_file(dir / "state.json", R"({"recents": [
    {"path": "/a", "name": "a", "lastOpenedMs": 1, "extra": {}},
    {"path": "/b", "name": "b"},
    {"path": "/c", "name": "c", "lastOpenedMs": 1.5},
    ["/d", "d", 4],
    ["/e", "e"],
    ["/f", "f", 6, 7],
    3, "x", null, true,
    {"path": 1, "name": "g", "lastOpenedMs": 1},
    {"path": "/h", "name": "h", "lastOpenedMs": 18446744073709551615}
  ]})");
  const auto recents = Store::load(dir.path())->recents();
  ASSERT_EQ(recents.size(), 2u);
  EXPECT_EQ(recents[0], (Recent{"/a", "a", 1}));
  EXPECT_EQ(recents[1], (Recent{"/d", "d", 4}));
}

// Unknown members survive at the top level and inside settings and session, even a null one, while
// the modelled members next to them take the new values.
TEST(StoreLoad, UnknownMembersSurviveEverySave) {
  TempDir dir;
  write_file(dir / "state.json",
             R"({"zzz": {"keep": [1, 2.5, "x"]}, "settings": {"future": true, "theme": "dark"},
                 "session": {"tabs": [], "extra": "e"}, "aaa": null})");
  auto store = Store::load(dir.path());
  ASSERT_TRUE(store->update_settings([] { dto::SettingsPatch p; p.theme = dto::Theme::light; return p; }()));
  ASSERT_TRUE(store->save_session(Session{{"/t"}, std::nullopt}));
  const auto saved = file_json(dir.path());
  EXPECT_EQ(saved["zzz"], nlohmann::json::parse(R"({"keep": [1, 2.5, "x"]})"));
  EXPECT_TRUE(saved.contains("aaa"));
  EXPECT_EQ(saved["settings"]["future"], true);
  EXPECT_EQ(saved["settings"]["theme"], "light");
  EXPECT_EQ(saved["session"]["extra"], "e");
  EXPECT_EQ(saved["session"]["tabs"], nlohmann::json::array({"/t"}));
}

TEST(StoreLoad, SaveFailureLeavesMemoryAndFileAsTheyWere) {
  TempDir dir;
  auto store = Store::load(dir.path());
  ASSERT_TRUE(store->save_session(Session{{"/one"}, std::nullopt}));
  const std::string before = read_file(dir / "state.json");
  // The temporary file's name uses this process's id, so a non-empty folder there makes the save's
  // write fail.
  const fs::path blocker = dir / ("state.json." + std::to_string(::getpid()) + ".tmp");
  fs::create_directories(blocker / "x");
  auto saved = store->save_session(Session{{"/two"}, std::nullopt});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "Could not save settings to " + dir.path().string());
  EXPECT_EQ(saved.error().detail, "Is a directory");
  // Memory changes only after the file is written, so a failed save leaves memory and file
  // matching each other.
  EXPECT_EQ(store->session().tabs, std::vector<std::string>{"/one"});
  EXPECT_EQ(read_file(dir / "state.json"), before);
}

}  // namespace
}  // namespace vyn::store
