// The wording of a network command's failure (ls-remote, fetch, push, pull): time-outs,
// credentials, ssh, unreachable remotes, missing repositories and the remote's refusals, read
// from git's English output. Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vyn::ops::explain {

// The sentence for a failed network command, from its output text and that text's trimmed
// lines; none when `args` is no network command or no rule knows the failure.
std::optional<std::string> network_failure(const std::vector<std::string>& args,
                                           std::string_view text,
                                           const std::vector<std::string_view>& lines);

// (branch, path) of git's refusal to fetch into a branch a worktree has checked out.
std::optional<std::pair<std::string, std::string>> refused_fetch(std::string_view line);

}  // namespace vyn::ops::explain
