// The shell around the real core, in a real window: the page's bridge calls reach the core, and
// folders handed over from outside (a second launch of the program, the installed `vyn`
// command) reach the page, which opens them. The test process is the first instance; the
// second launches are the real `vyn` program on the same session bus.
// Runs as a suite of its own (the opened-folders record of a process takes one core).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/cli/launcher.h"
#include "desktop/app_config.h"
#include "desktop/core_backend.h"
#include "desktop/shell.h"
#include "desktop/tests/page_driver.h"
#include "tests/support/recording_sink.h"
#include "tests/support/temp_repo.h"

namespace vyn::desktop::testing {
AssetTable test_page_assets();
}

namespace vyn::desktop {
namespace {

namespace fs = std::filesystem;
using vyn::testing::TempDir;
using vyn::testing::TempRepo;

// A whole program started in `cwd`; waits for its exit while the test's main loop runs, as
// the first instance must answer it meanwhile.
int run_pumping(const std::vector<std::string>& argv, const fs::path& cwd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -2;
  int status = 0;
  bool ended = testing::pump_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 30000);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class RealCore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    vyn::testing::prepare_git_environment();  // a private HOME
    config_ = new TempDir();
    setenv("VYN_CONFIG_DIR", (config_->path() / "config").c_str(), 1);
    // A stored dark theme, which the window's chrome takes at start-up.
    fs::create_directories(config_->path() / "config");
    std::ofstream(config_->path() / "config" / "state.json")
        << R"({"settings": {"theme": "dark"}})";
    unsetenv("VYN_OPEN");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    shell_ = new Shell(ShellOptions{generated_context(testing::test_page_assets()),
                                    [](std::shared_ptr<EventSink> sink) {
                                      return std::make_shared<CoreBackend>(std::move(sink),
                                                                           std::nullopt);
                                    },
                                    true});
    ASSERT_TRUE(shell_->start());
    ASSERT_TRUE(testing::pump_until(
        [] { return evaluate("return window.pageReady === true") == true; }))
        << "the test page never became ready";
    evaluate("window.pathsOpened = 0;"
             " vynShell.listen('paths-opened', () => { window.pathsOpened += 1; })");
  }

  static void TearDownTestSuite() {
    delete shell_;
    shell_ = nullptr;
    delete config_;
    config_ = nullptr;
  }

  static nlohmann::json evaluate(const std::string& body) {
    return testing::evaluate(shell_->main_view(), body);
  }
  static nlohmann::json invoke(const std::string& cmd, const nlohmann::json& args) {
    return evaluate("return await vynShell.invoke('" + cmd + "', " + args.dump() + ")");
  }

  // What a page does on "paths-opened": takes the folders handed over and opens each. Waits
  // for the event, then returns the folders taken.
  static nlohmann::json open_handed_over_folders() {
    EXPECT_TRUE(testing::pump_until([] { return evaluate("return window.pathsOpened") == 1; }))
        << "no paths-opened event reached the page";
    auto taken = invoke("take_opened_paths", nlohmann::json::object());
    EXPECT_TRUE(taken.contains("ok")) << taken;
    if (!taken.contains("ok")) return nullptr;
    for (const auto& path : taken["ok"]) {
      auto opened = invoke("open_repo", {{"path", path}});
      EXPECT_TRUE(opened.contains("ok")) << opened;
    }
    return taken["ok"];
  }

  // The repository is among the recents the core reports to the page and saves in its
  // configuration folder.
  static void expect_recent(const fs::path& repo) {
    auto state = invoke("get_app_state", nlohmann::json::object());
    auto listed = [&](const nlohmann::json& recents) {
      if (!recents.is_array()) return false;
      return std::any_of(recents.begin(), recents.end(), [&](const auto& recent) {
        return recent.value("path", "") == repo.string();
      });
    };
    EXPECT_TRUE(listed(state["ok"]["recents"])) << state;
    const fs::path saved = config_->path() / "config" / "state.json";
    EXPECT_TRUE(testing::pump_until([&] {
      std::ifstream in(saved);
      auto text = nlohmann::json::parse(in, nullptr, false);
      return text.is_object() && listed(text["recents"]);
    })) << vyn::testing::read_file(saved);
  }

  void SetUp() override {
    evaluate("window.pathsOpened = 0");
    (void)invoke("take_opened_paths", nlohmann::json::object());
  }

  static inline TempDir* config_ = nullptr;
  static inline Shell* shell_ = nullptr;
};

TEST_F(RealCore, TheAppStateRoundTripsThroughTheBridge) {
  auto reply = invoke("get_app_state", nlohmann::json::object());
  ASSERT_TRUE(reply.contains("ok")) << reply;
  const auto& state = reply["ok"];
  EXPECT_EQ(state["homeDir"], std::getenv("HOME"));
  EXPECT_EQ(state["launchPath"], nullptr);
  EXPECT_EQ(state["gitProblem"], nullptr);
  EXPECT_EQ(state["settingsProblem"], nullptr);
  EXPECT_EQ(state["recents"], nlohmann::json::array());
  EXPECT_TRUE(state["settings"].is_object()) << state;
  EXPECT_TRUE(state["cli"].contains("candidates")) << state;

  // The core's own errors come back in the error envelope.
  TempDir plain;
  auto refused = invoke("open_repo", {{"path", plain.path().string()}});
  ASSERT_TRUE(refused.contains("err")) << refused;
  EXPECT_EQ(refused["err"]["code"], "not_a_repo") << refused;
}

TEST_F(RealCore, TheWindowsChromeStartsWithTheStoredTheme) {
  EXPECT_TRUE(testing::pump_until([] {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark == TRUE;
  }));
}

TEST_F(RealCore, ASecondLaunchWithARelativeFolderOpensItInTheFirst) {
  TempRepo repo;
  repo.commit("a.txt", "a\n");
  // Started from the repository's parent folder with the repository's name alone.
  EXPECT_EQ(run_pumping({VYN_PROGRAM, repo.path().filename().string()}, repo.path().parent_path()),
            0);

  auto taken = open_handed_over_folders();
  EXPECT_EQ(taken, nlohmann::json::array({repo.path().string()}));
  expect_recent(repo.path());
  EXPECT_EQ(g_list_length(gtk_application_get_windows(shell_->application())), 1u);
}

TEST_F(RealCore, TheInstalledCommandOpensARepositoryInTheRunningApp) {
  TempRepo repo;
  repo.commit("src/main.c", "int main;\n");
  // Installed by the core's launcher into a folder on its PATH under home, pointing at the
  // real program.
  const fs::path bin = fs::path(std::getenv("HOME")) / ".local" / "bin";
  fs::create_directories(bin);
  cli::Launcher launcher(cli::LauncherEnv{bin.string() + ":" + std::getenv("PATH"),
                                          fs::path(std::getenv("HOME")), std::nullopt,
                                          fs::path(VYN_PROGRAM)},
                         std::make_shared<vyn::testing::RecordingSink>(),
                         std::make_shared<git::ChildSet>());
  auto installed = launcher.install(bin.string());
  ASSERT_TRUE(installed.has_value()) << installed.error().message;
  ASSERT_EQ(installed->installed, (bin / "vyn").string());

  // From a folder inside the repository, as a user in a terminal would.
  auto run = vyn::testing::run_process({(bin / "vyn").string(), "src"}, repo.path());
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "");

  auto taken = open_handed_over_folders();
  EXPECT_EQ(taken, nlohmann::json::array({repo.path().string()}));
  expect_recent(repo.path());
  fs::remove(bin / "vyn");
}

}  // namespace
}  // namespace vyn::desktop
