/*
 * Builds the JSON reply of the app state and two start-up texts: one asking for a newer git when
 * the found version is too old, and one that joins a start-up error's message and detail into a
 * single paragraph.
 */
#include "core/app_state.h"

#include "core/json_util.h"

namespace vyn {
namespace {

// The background fetch and some actions need options git gained in this release.
constexpr git::GitVersion kOldestGoodGit{2, 29, 0};

}  // namespace

nlohmann::json AppState::serialize() const {
  nlohmann::json out = nlohmann::json::object();
  out["recents"] = store::recents_to_value(recents);
  out["session"] = store::to_value(session);
  out["settings"] = store::to_value(settings);
  out["launchPath"] = or_null(launch_path);
  out["launchProblem"] = or_null(launch_problem);
  out["homeDir"] = or_null(home_dir);
  out["settingsProblem"] = or_null(settings_problem);
  out["gitProblem"] = or_null(git_problem);
  out["cli"] = cli::to_value(cli);
  return out;
}

std::optional<std::string> git_problem(const std::optional<git::GitVersion>& version) {
  if (!version) return std::nullopt;
  // Only major and minor are compared, so the patch never matters: 2.28.9 is old, while 2.29.0,
  // 2.30.1 and 3.0.0 are not, since major 3 is above 2 whatever its minor.
  const bool old = version->major < kOldestGoodGit.major ||
                   (version->major == kOldestGoodGit.major && version->minor < kOldestGoodGit.minor);
  if (!old) return std::nullopt;
  return "Git " + std::to_string(kOldestGoodGit.major) + "." +
         std::to_string(kOldestGoodGit.minor) + " or newer is needed; found " +
         std::to_string(version->major) + "." + std::to_string(version->minor) + "." +
         std::to_string(version->patch) +
         ". Some actions and the background fetch fail with it: install a newer git, then "
         "restart the app.";
}

std::string startup_problem_text(const CoreError& problem) {
  std::string text = problem.message;
  if (problem.detail && !problem.detail->empty()) {
    // A period is added only when the message does not already end in one; an empty or absent
    // detail leaves the message as it is, e.g. "No git" with detail "not on PATH" gives "No git.
    // not on PATH".
    if (!text.empty() && text.back() != '.') text += '.';
    text += ' ' + *problem.detail;
  }
  return text;
}

}  // namespace vyn
