/*
 * Turns the output of a failed ls-remote, fetch, push or pull into one user-facing sentence.
 * network_failure tries its rules in a fixed order and the first that matches wins: time-outs,
 * credential prompts and refusals, ssh errors and unreachable hosts come first. Per-line
 * repository, checked-out-branch and no-upstream errors follow, then divergence and fetch or push
 * rejections. Whole-text rules use contains; line rules read the given lines one by one.
 */
#include "core/ops/network_failure.h"

#include "core/ops/phrases.h"
#include "core/ops/rejections.h"

namespace vyn::ops::explain {
namespace {

constexpr std::string_view kRefusingFetch = "fatal: refusing to fetch into branch 'refs/heads/";

// Decided by the first argument only; empty args are no network command.
bool is_network(const std::vector<std::string>& args) {
  if (args.empty()) return false;
  const std::string& first = args.front();
  return first == "ls-remote" || first == "fetch" || first == "push" || first == "pull";
}

// Removes every trailing c, so "x.." gives "x"; an empty view stays empty.
std::string_view without_trailing(std::string_view text, char c) {
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> refused_fetch(std::string_view line) {
  // 49 is the length of kRefusingFetch, so a shorter line cannot hold it; the branch is the text
  // between that prefix and kCheckedOutAt, and the path comes from unquote_tail.
  if (line.size() < 49) return std::nullopt;
  auto parts = between(line, kRefusingFetch, kCheckedOutAt);
  if (!parts) return std::nullopt;
  return std::pair{std::string(parts->first), std::string(unquote_tail(parts->second, line))};
}

std::optional<std::string> network_failure(const std::vector<std::string>& args,
                                           std::string_view text,
                                           const std::vector<std::string_view>& lines) {
  if (!is_network(args)) return std::nullopt;
  for (std::string_view line : lines) {
    // "Timed out: " is 11 characters. Repeated prefixes are all stripped and trailing dots
    // dropped, so "Timed out: Timed out: fetch." is worded "(fetch)."; only the first such line is
    // used.
    if (line.size() < 11 || !line.starts_with("Timed out: ")) continue;
    std::string_view rest = line;
    while (rest.starts_with("Timed out: ")) rest.remove_prefix(11);
    return "The remote took too long to answer, so the command was stopped (" +
           std::string(without_trailing(rest, '.')) + ").";
  }
  // Credential and ssh rules search the whole text, so the phrase can sit anywhere in git's
  // output.
  if (contains(text, "could not read Username for") ||
      contains(text, "could not read Password for")) {
    return "The remote asks for a username and password (or token), and git has none stored for "
           "it. This app cannot type them in: set up a credential helper or an SSH key, or run "
           "the command once in a terminal to store them.";
  }
  if (contains(text, "Authentication failed for")) {
    return "The remote refused the username and password (or token) git gave it. Update the "
           "credentials stored for it, then try again.";
  }
  if (contains(text, "Permission denied (publickey")) {
    return "The SSH server refused your key (permission denied). Check that your key is loaded "
           "(ssh-add) and added to your account on the server.";
  }
  if (contains(text, "Host key verification failed")) {
    return "ssh refused to connect: the server's host key is not known here, or it has changed. "
           "Connect once with ssh in a terminal to check and accept it.";
  }
  // Any one of these phrases gives the same unreachable-remote sentence.
  for (std::string_view phrase :
       {"Could not resolve host", "Couldn't connect to server", "Connection refused",
        "Connection timed out", "Operation timed out", "Network is unreachable",
        "No route to host", "Failed to connect to"}) {
    if (contains(text, phrase)) {
      return "The remote could not be reached. Check the network connection and the remote's "
             "address.";
    }
  }
  for (std::string_view line : lines) {
    // "fatal: '" alone is 8 characters, the least a line needs to match.
    if (line.size() >= 8) {
      if (auto parts = between(line, "fatal: '", "' does not appear to be a git repository")) {
        return "No git repository was found at “" + std::string(parts->first) +
               "”: there is no remote of that name, or the remote's address is wrong, or the "
               "repository is gone.";
      }
    }
    if (auto refused = refused_fetch(line)) {
      return "Branch “" + refused->first + "” is checked out in the worktree at " +
             refused->second +
             ", and git does not move a checked-out branch by fetching into it: switch to that "
             "worktree and pull it there.";
    }
    // Compared whole, so it relies on the lines being trimmed.
    if (line == "There is no tracking information for the current branch.") {
      return "The current branch has no upstream branch, so there is nothing to pull from: push "
             "it with an upstream first, or set one.";
    }
  }
  // Checked on the whole text after the line rules, so a missing-repository or refusal line takes
  // precedence.
  if (needs_pull_mode(text)) {
    return "This branch and its upstream have diverged: choose whether to pull by merging or by "
           "rebasing.";
  }
  // Each rejection check runs only for its own command; a push rejection other than these three
  // falls through to none.
  if (first_arg(args) == "fetch") {
    if (auto sentence = fetch_rejected(text)) return sentence;
  }
  if (first_arg(args) == "push") {
    const auto rejection = push_rejected(text);
    if (rejection == PushRejection::non_fast_forward) {
      return "The remote has commits you don't have: fetch them, and merge or rebase (pull) "
             "before pushing again, or force push to discard them.";
    }
    if (rejection == PushRejection::stale_info) {
      return "The remote branch has changed since your last fetch, so the force push was "
             "refused (it would have discarded commits you have not seen). Fetch, look at what "
             "is new, then decide again.";
    }
    if (rejection == PushRejection::tag_exists) {
      return "The remote already has a tag of that name, on another commit. A push does not "
             "move tags: delete it on the remote first if it is to change.";
    }
  }
  return std::nullopt;
}


}  // namespace vyn::ops::explain
