// Opening a worktree or a file in the user's editor: paths that lead out are refused, the
// command is split exactly, the desktop fallbacks never run the file, and every launched
// editor is reaped.
#include <signal.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/editor/command_words.h"
#include "core/editor/launch.h"
#include "core/editor/plan.h"
#include "core/editor/worktree_path.h"
#include "tests/support/processes.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_repo.h"
#include "tests/support/waiting.h"

namespace vyn::editor {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// Builds the refusal message for a path by quoting it in curly quotes; for example q("..") gives
// “..” is not a path inside the worktree.
std::string q(const std::string& path) { return "\u201c" + path + "\u201d is not a path inside the worktree."; }

TEST(InsideWorktree, RefusesPathsThatLeadOut) {
  TempDir dir;
  // root is canonical so that it compares equal to results that resolve links, as in-link shows by
  // resolving to root/sub/a.txt.
  const fs::path root = fs::canonical(dir.path()) / "wt";
  fs::create_directories(root / "sub");
  fs::create_directories(dir / "outside");
  write_file(root / "sub" / "a.txt", "a");
  write_file(dir / "outside" / "secret", "s");
  // out-link and out-dir lead out of root through symlinks, while in-link is a relative link that
  // stays inside.
  fs::create_symlink(dir / "outside" / "secret", root / "out-link");
  fs::create_directory_symlink(dir / "outside", root / "out-dir");
  fs::create_symlink("sub/a.txt", root / "in-link");

  EXPECT_EQ(inside_worktree(root, "sub/a.txt"), root / "sub" / "a.txt");
  EXPECT_EQ(inside_worktree(root, "./sub/./a.txt"), root / "sub" / "a.txt");
  EXPECT_EQ(inside_worktree(root, "in-link"), root / "sub" / "a.txt");
  EXPECT_EQ(inside_worktree(root, "."), root);
  // All of these are refused: the empty path, an absolute path, any path with a .. component even
  // if it comes back inside (sub/../sub/a.txt), and links whose targets leave root; each gets the
  // same bad_request with the path quoted.
  for (const std::string path : {"", "/etc/passwd", "../x", "sub/../sub/a.txt", "..", "out-link",
                                 "out-dir/secret"}) {
    auto refused = inside_worktree(root, path);
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error(), CoreError::make(ErrorCode::bad_request, q(path))) << path;
  }
  // A path that stays inside but does not exist gets path_missing, not the outside refusal.
  EXPECT_EQ(inside_worktree(root, "sub/none").error(),
            CoreError::make(ErrorCode::path_missing, "File not found: sub/none"));
}

TEST(SplitCommand, WordsAndQuotes) {
  struct Case {
    std::string command;
    std::vector<std::string> words;
  };
  // Double quotes keep spaces, single quotes join with the text next to them (a'b c'd gives "ab
  // cd"), '' gives one empty word, blank input gives none, and U+00A0 and U+3000 also separate
  // words.
  const std::vector<Case> cases = {
      {"code --wait", {"code", "--wait"}},
      {"\"/Apps/My Editor/bin/ed\" -n", {"/Apps/My Editor/bin/ed", "-n"}},
      {"''", {""}},
      {"a'b c'd \"it's\"", {"ab cd", "it's"}},
      {"  \t", {}},
      {"x\u00a0y\u3000z", {"x", "y", "z"}},
      {"subl -w  ", {"subl", "-w"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_command(c.command), c.words) << c.command;
  // An unclosed quote fails as bad_request instead of being split on a best guess.
  EXPECT_EQ(split_command("code \"open").error(),
            CoreError::make(ErrorCode::bad_request,
                            "The editor command has a quote that is not closed. Check it in Settings."));
}

// With a command, argv is its words plus the target path, or the root when there is no target; the
// working folder is always the root and the notice stays empty.
TEST(LaunchPlan, EditorCommandGetsTheTargetAndRunsInTheRoot) {
  const fs::path root = "/w/repo";
  EXPECT_EQ(launch_plan(kPlatform, "code --wait", root, Target{"/w/repo/a.txt", TargetKind::file}),
            (LaunchPlan{{"code", "--wait", "/w/repo/a.txt"}, "/w/repo", std::nullopt}));
  EXPECT_EQ(launch_plan(kPlatform, "\"/opt/my ed/ed\" -n 'a b'", root, std::nullopt),
            (LaunchPlan{{"/opt/my ed/ed", "-n", "a b", "/w/repo"}, "/w/repo", std::nullopt}));
  EXPECT_EQ(launch_plan(kPlatform, "ed", root, Target{"/w/repo/sub", TargetKind::other}),
            (LaunchPlan{{"ed", "/w/repo/sub"}, "/w/repo", std::nullopt}));
  // Bad quoting in the command also makes launch_plan fail.
  EXPECT_FALSE(launch_plan(kPlatform, "ed 'x", root, std::nullopt));
}

TEST(LaunchPlan, WithoutACommandFoldersOpenAndFilesGoOnlyToTheTextEditor) {
  TempDir dir;
  // The XDG variables point into the temp dir, the DIRS lists at a missing folder, and
  // XDG_CURRENT_DESKTOP is unset, so only the files written below decide the text editor.
  ScopedEnv env;
  env.set("XDG_CONFIG_HOME", (dir / "config").string());
  env.set("XDG_CONFIG_DIRS", (dir / "none").string());
  env.set("XDG_DATA_HOME", (dir / "data").string());
  env.set("XDG_DATA_DIRS", (dir / "none").string());
  env.unset("XDG_CURRENT_DESKTOP");
  const fs::path root = "/w/repo";
  const std::string notice =
      "No editor command is set, so the worktree folder was opened instead of the file: the "
      "system's default application for a file from a repository could run it. Set an editor "
      "command in Settings to open files.";

  // An unset command and one of only spaces act alike: the root opens with gio open from "/"; no
  // target or the root itself (even with a trailing slash) gives no notice, and any other target
  // gets the notice without being opened.
  for (const auto& command : {std::optional<std::string>(), std::optional<std::string>("   ")}) {
    EXPECT_EQ(launch_plan(kPlatform, command, root, std::nullopt),
              (LaunchPlan{{"gio", "open", "/w/repo"}, "/", std::nullopt}));
    EXPECT_EQ(launch_plan(kPlatform, command, root, Target{"/w/repo/", TargetKind::other}),
              (LaunchPlan{{"gio", "open", "/w/repo"}, "/", std::nullopt}));
    EXPECT_EQ(launch_plan(kPlatform, command, root, Target{"/w/repo/sub", TargetKind::other}),
              (LaunchPlan{{"gio", "open", "/w/repo"}, "/", notice}));
  }

  // No text editor known: nothing is opened.
  auto none = launch_plan(kPlatform, std::nullopt, root, Target{"/w/repo/run.sh", TargetKind::file});
  // With no associations written yet, the plan fails with io.
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, ErrorCode::io);

  // The text/plain default of the user's associations, found among the installed entries.
  write_file(dir / "data" / "applications" / "my-editor.desktop", "[Desktop Entry]\n");
  write_file(dir / "data" / "applications" / "other.desktop", "[Desktop Entry]\n");
  // Here only mimeinfo.cache names a text/plain handler, so other.desktop is launched by its full
  // path through gio launch.
  write_file(dir / "data" / "applications" / "mimeinfo.cache", "[MIME Cache]\ntext/plain=other.desktop;\n");
  EXPECT_EQ(launch_plan(kPlatform, std::nullopt, root, Target{"/w/repo/run.sh", TargetKind::file}),
            (LaunchPlan{{"gio", "launch", (dir / "data/applications/other.desktop").string(), "/w/repo/run.sh"},
                        "/",
                        std::nullopt}));
  // Once mimeapps.list has a Default Applications entry for text/plain, the first listed entry
  // that is installed wins: gone.desktop has no file, so my-editor.desktop is used over the cache
  // entry and Added Associations.
  write_file(dir / "config" / "mimeapps.list",
             "[Added Associations]\ntext/plain=other.desktop;\n"
             "[Default Applications]\ntext/html=x.desktop\ntext/plain=gone.desktop;my-editor.desktop;\n");
  EXPECT_EQ(launch_plan(kPlatform, std::nullopt, root, Target{"/w/repo/run.sh", TargetKind::file})->argv,
            (std::vector<std::string>{"gio", "launch", (dir / "data/applications/my-editor.desktop").string(),
                                      "/w/repo/run.sh"}));

  // On "macos" the fallback is /usr/bin/open -t with the file itself.
  EXPECT_EQ(launch_plan("macos", std::nullopt, root, Target{"/w/repo/a.txt", TargetKind::file}),
            (LaunchPlan{{"/usr/bin/open", "-t", "/w/repo/a.txt"}, "/", std::nullopt}));
}

class LaunchTest : public ::testing::Test {
 protected:
  // An editor that writes its pid, folder, PATH and arguments, then runs `tail`.
  fs::path stub(const std::string& name, const std::string& tail = "") {
    // The stub writes pid, working folder, PATH and each argument to out.part, then renames it to
    // out, so wait_output never reads a half-written file; tail runs after that.
    const fs::path at = dir_ / "bin" / name;
    fs::create_directories(at.parent_path());
    write_file(at, "#!/bin/sh\n"
                   "{ echo $$; pwd; echo \"$PATH\"; for a; do echo \"$a\"; done; } > '" +
                       (dir_ / "out.part").string() + "'\nmv '" + (dir_ / "out.part").string() + "' '" +
                       (dir_ / "out").string() + "'\n" + tail);
    // owner_all makes the stub executable so launch can run it.
    fs::permissions(at, fs::perms::owner_all);
    return at;
  }

  std::vector<std::string> wait_output() {
    (void)testing::poll_until([&] { return fs::exists(dir_ / "out"); });
    std::vector<std::string> lines;
    std::string text = read_file(dir_ / "out");
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t nl = text.find('\n', at);
      lines.push_back(text.substr(at, nl - at));
      at = nl + 1;
    }
    return lines;
  }

  // Checks liveness every 10 ms, up to 500 times, about five seconds in all.
  static bool gone_within_seconds(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
      if (!testing::alive(pid)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  TempDir dir_;
};

TEST_F(LaunchTest, EditorIsLookedUpOnTheLoginPathAndReaped) {
  stub("ed");
  fs::create_directories(dir_ / "work");
  // The login path starts with a relative entry and an empty folder before bin, so ed is found
  // only by searching it, and out[2] shows the child gets this same string as its PATH.
  const std::string login =
      "relative:" + (dir_ / "empty").string() + ":" + (dir_ / "bin").string() + ":/usr/bin:/bin";
  // "a b.txt" must arrive as one argument, out[4].
  ASSERT_TRUE(launch({"ed", "--wait", "a b.txt"}, (dir_ / "work").string(), login));
  const auto out = wait_output();
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[1], (dir_ / "work").string());
  EXPECT_EQ(out[2], login);
  EXPECT_EQ(out[3], "--wait");
  EXPECT_EQ(out[4], "a b.txt");
  // The stub's pid must stop being alive soon after it exits.
  EXPECT_TRUE(gone_within_seconds(std::stoi(out[0])));
}

TEST_F(LaunchTest, AnEditorThatKeepsRunningDoesNotHoldTheLaunch) {
  const fs::path ed = stub("slow-ed", "exec sleep 30\n");
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(launch({ed.string()}, "/", std::nullopt));
  // launch must return well before the stub's 30-second sleep ends.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  const pid_t pid = std::stoi(wait_output()[0]);
  EXPECT_TRUE(testing::alive(pid));
  EXPECT_EQ(::getpgid(pid), pid);  // a process group of its own
  ::kill(pid, SIGKILL);
  EXPECT_TRUE(gone_within_seconds(pid));
}

TEST_F(LaunchTest, MissingEditorsAndEmptyPlans) {
  ScopedEnv env;
  // PATH names only an empty folder, so the name is found neither in the environment nor in the
  // login path passed below.
  env.set("PATH", (dir_ / "empty").string());
  const std::string message =
      "The program \u201cno-such-editor\u201d was not found, so nothing was opened. Set the editor "
      "command in Settings.";
  EXPECT_EQ(launch({"no-such-editor"}, "/", std::nullopt).error(),
            CoreError::make(ErrorCode::io, message));
  // The message is the same whether the login path is absent or names only an empty folder.
  EXPECT_EQ(launch({"no-such-editor"}, "/", (dir_ / "empty").string()).error(),
            CoreError::make(ErrorCode::io, message));
  // A name that is a file without execute permission is not a program.
  write_file(dir_ / "bin" / "plain", "");
  EXPECT_FALSE(launch({"plain"}, "/", (dir_ / "bin").string()));
  // An absolute path that does not exist gets the same not-found message with the full path, plus
  // a detail.
  auto missing = launch({(dir_ / "none" / "ed").string()}, "/", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "The program \u201c" + (dir_ / "none" / "ed").string() +
                                         "\u201d was not found, so nothing was opened. Set the "
                                         "editor command in Settings.");
  EXPECT_TRUE(missing.error().detail.has_value());
  // An empty argv is a bad_request, not an io error.
  EXPECT_EQ(launch({}, "/", std::nullopt).error(),
            CoreError::make(ErrorCode::bad_request, "No editor to run."));
  // Unlike stub, this file is given no permissions, so launching it by path gives the
  // could-not-start message rather than not-found.
  write_file(dir_ / "noexec", "#!/bin/sh\n");
  auto refused = launch({(dir_ / "noexec").string()}, "/", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "Could not start \u201c" + (dir_ / "noexec").string() + "\u201d to open the file.");
}

}  // namespace
}  // namespace vyn::editor
