// What the page loads first (the reply of get_app_state): the store's records, the launch
// folder, the home folder, the problems to show from the start (settings, git, the launch
// folder), and the shell launcher's state. Plain value; the writer is pure.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/cli/status.h"
#include "core/error.h"
#include "core/git/version.h"
#include "core/store/records.h"

namespace vyn {

struct AppState {
  std::vector<store::Recent> recents;
  store::Session session;
  store::Settings settings;
  std::optional<std::string> launch_path;
  std::optional<std::string> launch_problem;
  std::optional<std::string> home_dir;
  std::optional<std::string> settings_problem;
  std::optional<std::string> git_problem;
  cli::CliStatus cli;

  // {cli, gitProblem, homeDir, launchPath, launchProblem, recents, session, settings,
  // settingsProblem}
  nlohmann::json serialize() const;
};

// The text that asks for a newer git when `version` is older than the oldest one every action
// works with; none for a new enough or unknown version.
std::optional<std::string> git_problem(const std::optional<git::GitVersion>& version);

// The text of git's start-up problem (no git, or one that did not answer), which stands in for
// the repository manager: shown from the start rather than at the first command that needs git.
std::string startup_problem_text(const CoreError& problem);

}  // namespace vyn
