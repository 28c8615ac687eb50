// The shadow check (what the login shell runs for `vyn`) and the core's launcher state: check
// numbering, the time limit and "cli-changed".
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/cli/files.h"
#include "core/cli/launcher.h"
#include "core/cli/script.h"
#include "tests/support/recording_sink.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_repo.h"

namespace vyn::cli {
namespace {

namespace fs = std::filesystem;
using testing::RecordingSink;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

fs::path executable(const fs::path& at, const std::string& text) {
  fs::create_directories(at.parent_path());
  write_file(at, text);
  fs::permissions(at, fs::perms::owner_all);
  return at;
}

// A stand-in login shell that answers `command -V vyn` with `line`.
fs::path answering_shell(const fs::path& at, const std::string& line) {
  return executable(at, "#!/bin/sh\nprintf '\\n__VYN_WHICH__%s\\n__VYN_WHICH__' '" + line + "'\n");
}

TEST(ShadowAnswer, Decisions) {
  TempDir dir;
  ASSERT_TRUE(install(dir.path(), launcher_script(kLauncherVersion, std::nullopt)));
  const std::string own = (dir / "vyn").string();
  struct Case {
    std::string answer;
    std::optional<std::string> shadow;
  };
  const std::vector<Case> cases = {
      {"\nvyn is /usr/local/bin/vyn\n", "the program /usr/local/bin/vyn"},
      {"\n  \nvyn is " + own + "\n", std::nullopt},
      {"vyn is hashed (" + own + ")", std::nullopt},
      {"vyn is hashed (/x/vyn)", "the program /x/vyn"},
      {"vyn is aliased to `code .'", "an alias for code ."},
      {"vyn is aliased to 'open -a x'", "an alias for open -a x"},
      {"vyn is an alias for open", "an alias for open"},
      {"vyn is a function", "a shell function"},
      {"vyn is a shell function from /x", "a shell function from /x"},
      {"vyn is a shell builtin", "a shell builtin"},
      {"vyn: not found", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(judge_shadow_answer(c.answer), c.shadow) << c.answer;
  }
}

TEST(ShadowedBy, FindsAVynEarlierOnTheLoginPath) {
  testing::prepare_git_environment();
  const auto shells = std::make_shared<git::ChildSet>();
  TempDir dir;
  const fs::path foreign = executable(dir / "foreign" / "vyn", "#!/bin/sh\n");
  fs::create_directories(dir / "mine");
  ASSERT_TRUE(install(dir / "mine", launcher_script(kLauncherVersion, std::nullopt)));
  ScopedEnv env;
  env.set("HOME", (dir / "home").string());
  env.unset("ENV");
  write_file(dir / "home" / ".profile", "PATH='" + (dir / "foreign").string() + ":" +
                                            (dir / "mine").string() + ":/usr/bin:/bin'; export PATH\n");
  EXPECT_EQ(shadowed_by("/bin/sh", shells), "the program " + foreign.string());
  write_file(dir / "home" / ".profile",
             "PATH='" + (dir / "mine").string() + ":" + (dir / "foreign").string() + ":/usr/bin:/bin'; export PATH\n");
  EXPECT_EQ(shadowed_by("/bin/sh", shells), std::nullopt);
}

TEST(ShadowedBy, AShellThatHangsGivesNoneWithinTheLimit) {
  const auto shells = std::make_shared<git::ChildSet>();
  TempDir dir;
  const fs::path shell = executable(dir / "sh", "#!/bin/sh\nsleep 30\n");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(shadowed_by(shell, shells, std::chrono::milliseconds(200)), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(shadowed_by(dir / "no-such-shell", shells), std::nullopt);
}

class LauncherTest : public ::testing::Test {
 protected:
  std::shared_ptr<Launcher> make(std::chrono::milliseconds limit = kShadowCheckLimit) {
    LauncherEnv env;
    env.path = (dir_ / "first").string() + ":" + (dir_ / "home/bin").string();
    env.home = dir_ / "home";
    env.program = dir_ / "app";
    testing::write_file(dir_ / "app", "#!/bin/sh\n");
    fs::permissions(dir_ / "app", fs::perms::owner_all);
    fs::create_directories(dir_ / "first");
    fs::create_directories(dir_ / "home/bin");
    return std::make_shared<Launcher>(env, sink_, std::make_shared<git::ChildSet>(), limit);
  }

  template <class Pred>
  static bool eventually(Pred pred) {
    for (int i = 0; i < 1000; ++i) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  TempDir dir_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
};

TEST_F(LauncherTest, WithoutAShellNoCheckRuns) {
  auto launcher = make();
  launcher->start(std::nullopt);
  ASSERT_TRUE(eventually([&] { return launcher->checks_requested() == 1; }));
  EXPECT_EQ(launcher->checks_applied(), 0u);
  EXPECT_EQ(launcher->status().shadowed_by, std::nullopt);
  EXPECT_TRUE(sink_->events().empty());
}

TEST_F(LauncherTest, StartUpCheckEmitsAndAnInstallThatChangesNothingDoesNot) {
  auto launcher = make();
  const fs::path foreign = dir_ / "first" / "vyn";
  executable(foreign, "#!/bin/sh\n");
  launcher->start(answering_shell(dir_ / "shell", "vyn is " + foreign.string()));
  ASSERT_TRUE(sink_->wait_for([](const auto& events) { return !events.empty(); }));
  const auto events = sink_->named("cli-changed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload,
            (nlohmann::json{{"candidates", {(dir_ / "home/bin").string()}},
                            {"installed", nullptr},
                            {"shadowedBy", "the program " + foreign.string()}}));

  auto installed = launcher->install((dir_ / "home/bin/").string());
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(installed->installed, (dir_ / "home/bin/vyn").string());
  EXPECT_EQ(installed->shadowed_by, "the program " + foreign.string());
  EXPECT_EQ(sink_->events().size(), 1u);
  EXPECT_EQ(launcher->checks_applied(), 2u);
  // The script starts the program the launcher recorded.
  EXPECT_NE(testing::read_file(dir_ / "home/bin/vyn").find("VYN_APP='" + (dir_ / "app").string() + "'"),
            std::string::npos);

  auto removed = launcher->uninstall();
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->removed, std::vector<std::string>{(dir_ / "home/bin/vyn").string()});
  EXPECT_EQ(removed->status.installed, std::nullopt);
  EXPECT_EQ(to_value(*removed)["removed"], nlohmann::json::array({(dir_ / "home/bin/vyn").string()}));
  removed = launcher->uninstall();
  ASSERT_TRUE(removed);
  EXPECT_TRUE(removed->removed.empty());
}

// The command would start nothing: the program it names (the development server names the
// desktop program of its build) is not there, or is no program.
TEST_F(LauncherTest, InstallWithoutItsProgramIsRefused) {
  auto launcher = make();
  const std::string message =
      "The vyn command starts the desktop program, and there is none beside this server. Build it "
      "(the vyn target, in the same build folder) and install the command again.";
  struct Case {
    std::string name;
    fs::path program;
    std::optional<std::string> detail;
  };
  testing::write_file(dir_ / "text", "not a program\n");
  const std::vector<Case> cases = {
      {"missing", dir_ / "missing", (dir_ / "missing").string() + " is missing."},
      {"not executable", dir_ / "text", (dir_ / "text").string() + " is missing."},
      {"a folder", dir_ / "first", (dir_ / "first").string() + " is missing."},
      {"unknown", fs::path(), std::nullopt},
  };
  for (const auto& c : cases) {
    launcher->set_program(c.program);
    auto refused = launcher->install((dir_ / "home/bin").string());
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error(), CoreError::make(ErrorCode::bad_request, message, c.detail)) << c.name;
    EXPECT_FALSE(fs::exists(dir_ / "home/bin/vyn")) << c.name;
  }
}

TEST_F(LauncherTest, InstallOutsideTheCandidatesIsRefused) {
  auto launcher = make();
  auto refused = launcher->install((dir_ / "first").string());  // outside home: not offered
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            CoreError::make(ErrorCode::bad_request,
                            (dir_ / "first").string() +
                                " is not a folder the vyn command can go in (on your PATH and writable)"));
  EXPECT_FALSE(fs::exists(dir_ / "first" / "vyn"));
}

TEST_F(LauncherTest, AFailingShellClearsTheStoredAnswer) {
  auto launcher = make(std::chrono::milliseconds(300));
  const fs::path shell = answering_shell(dir_ / "shell", "vyn is a function");
  launcher->start(shell);
  ASSERT_TRUE(sink_->wait_for([](const auto& events) { return events.size() == 1; }));
  EXPECT_EQ(launcher->status().shadowed_by, "a shell function");
  executable(shell, "#!/bin/sh\nsleep 30\n");
  launcher->refresh_shadow();
  EXPECT_EQ(launcher->status().shadowed_by, std::nullopt);
  ASSERT_EQ(sink_->events().size(), 2u);
  EXPECT_EQ(sink_->events()[1].payload["shadowedBy"], nullptr);
}

TEST_F(LauncherTest, AnOlderCheckThatEndsLastIsDropped) {
  auto launcher = make();
  // The first check's shell waits for a gate and then answers "a function"; every later one
  // answers an alias at once.
  const std::string d = dir_.path().string();
  const fs::path shell = executable(
      dir_ / "shell",
      "#!/bin/sh\n"
      "if mkdir '" + d + "/claimed' 2>/dev/null; then\n"
      "  : > '" + d + "/started'\n"
      "  while [ ! -e '" + d + "/gate' ]; do sleep 0.01; done\n"
      "  printf '\\n__VYN_WHICH__vyn is a function\\n__VYN_WHICH__'\n"
      "else\n"
      "  printf '\\n__VYN_WHICH__vyn is an alias for x\\n__VYN_WHICH__'\n"
      "fi\n");
  launcher->start(shell);
  ASSERT_TRUE(eventually([&] { return fs::exists(dir_ / "started"); }));
  launcher->refresh_shadow();  // check 2, ends first
  EXPECT_EQ(launcher->status().shadowed_by, "an alias for x");
  testing::write_file(dir_ / "gate", "");
  // Let check 1 finish: its answer must not replace the newer one.
  ASSERT_TRUE(eventually([&] { return launcher.use_count() == 1; }));
  EXPECT_EQ(launcher->status().shadowed_by, "an alias for x");
  EXPECT_EQ(launcher->checks_applied(), 2u);
  EXPECT_EQ(sink_->named("cli-changed").size(), 1u);
}

TEST(EnvPaths, TakesTheLoginPathHomeAndThisProgram) {
  ScopedEnv env;
  env.set("PATH", "/p/a:/p/b");
  env.set("HOME", "");
  LauncherEnv e = env_paths(std::nullopt);
  EXPECT_EQ(e.path, "/p/a:/p/b");
  EXPECT_EQ(e.home, std::nullopt);
  EXPECT_EQ(e.shell, std::nullopt);
  ASSERT_TRUE(e.program);
  EXPECT_EQ(*e.program, fs::read_symlink("/proc/self/exe"));
  env.set("SHELL", "");
  EXPECT_EQ(login_shell(), std::nullopt);
  env.set("SHELL", "/bin/zsh");
  EXPECT_EQ(login_shell(), fs::path("/bin/zsh"));
  env.set("HOME", "/h");
  e = env_paths("/login");
  EXPECT_EQ(e.path, "/login");
  EXPECT_EQ(e.home, fs::path("/h"));
}

}  // namespace
}  // namespace vyn::cli
