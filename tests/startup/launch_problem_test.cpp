// A folder asked for at launch that cannot be opened (a typo, a file) is told from the start,
// through the application state the page reads first, instead of leaving the page to show its
// welcome screen without a word.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/startup/core_slot.h"
#include "core/startup/launch_path.h"
#include "tests/support/recording_sink.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_repo.h"

namespace vyn::startup {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

TEST(LaunchFolder, OneThatCannotBeOpenedIsToldInTheApplicationState) {
  testing::prepare_git_environment();
  // The environment is changed only while no core exists. Without a login shell the cores'
  // launcher checks start no shell, so no thread of theirs reads the environment afterwards.
  if (std::getenv("VYN_OPEN")) GTEST_SKIP() << "VYN_OPEN is set for the whole test run";
  testing::ScopedEnv env;
  env.unset("SHELL");
  testing::TempDir dir;
  testing::write_file(dir / "a.txt", "x");
  fs::create_directories(dir / "repo");
  const std::string typo = (dir / "typo").string();
  const std::string file = (dir / "a.txt").string();
  const std::string folder = (dir / "repo").string();
  struct Case {
    std::optional<fs::path> argument;
    json launch_path;
    json problem;
  };
  const Case cases[] = {
      {typo, nullptr, "Folder not found: " + typo},
      {file, nullptr, file + " is not a folder."},
      {folder, folder, nullptr},
      {std::nullopt, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument.value_or("(no argument)").string());
    testing::TempDir config;
    CoreSlot slot(std::make_shared<testing::RecordingSink>(),
                  CreationInputs{c.argument, nullptr,
                                 [&]() -> Result<fs::path> { return config.path(); }});
    auto state = invoke_core(slot, "get_app_state", json::object());
    ASSERT_TRUE(state) << state.error().message;
    EXPECT_EQ((*state)["launchPath"], c.launch_path);
    EXPECT_EQ((*state)["launchProblem"], c.problem);
    // The launch folder's open runs in the background; it must not outlive the folders.
    EXPECT_TRUE((*slot.get_core())->wait_idle(30s));
  }
}

// With VYN_OPEN as the second candidate: the argument the user typed is told even when
// VYN_OPEN's folder opens instead, and VYN_OPEN's own problem when there is no argument.
TEST(LaunchFolder, TheFirstCandidateGivenIsTheOneTold) {
  testing::TempDir dir;
  testing::write_file(dir / "a.txt", "x");
  fs::create_directories(dir / "repo");
  const fs::path typo = dir / "typo";
  const fs::path file = dir / "a.txt";
  const fs::path folder = dir / "repo";
  EXPECT_EQ(launch_problem(file, folder), file.string() + " is not a folder.");
  EXPECT_EQ(launch_path(file, folder), folder);
  EXPECT_EQ(launch_problem(std::nullopt, typo), "Folder not found: " + typo.string());
  EXPECT_EQ(launch_problem(fs::path(), typo), "Folder not found: " + typo.string());
  EXPECT_EQ(launch_problem(folder, typo), std::nullopt);
}

}  // namespace
}  // namespace vyn::startup
