// A folder asked for at launch that cannot be opened (a typo, a file) is told from the start,
// through the application state the page reads first, instead of leaving the page to show its
// welcome screen without a word.
#include <gtest/gtest.h>

#include <optional>

#include <nlohmann/json.hpp>

#include "core/startup/core_slot.h"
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
  testing::TempDir dir;
  testing::write_file(dir / "a.txt", "x");
  fs::create_directories(dir / "repo");
  const std::string typo = (dir / "typo").string();
  const std::string file = (dir / "a.txt").string();
  const std::string folder = (dir / "repo").string();
  struct Case {
    std::optional<fs::path> argument;
    std::optional<std::string> env;
    json launch_path;
    json problem;
  };
  const Case cases[] = {
      {typo, std::nullopt, nullptr, "Folder not found: " + typo},
      {file, std::nullopt, nullptr, file + " is not a folder."},
      // The folder of VYN_OPEN opens, and the argument the user typed is still told.
      {file, folder, folder, file + " is not a folder."},
      {std::nullopt, typo, nullptr, "Folder not found: " + typo},
      {folder, typo, folder, nullptr},
      {std::nullopt, std::nullopt, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument.value_or("(no argument)").string() + ", " + c.env.value_or("(unset)"));
    testing::ScopedEnv env;
    if (c.env) {
      env.set("VYN_OPEN", *c.env);
    } else {
      env.unset("VYN_OPEN");
    }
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

}  // namespace
}  // namespace vyn::startup
