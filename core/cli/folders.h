// Which folders the launcher may be installed into: folders on the PATH that exist and are
// writable, and, under the home folder, that no git worktree holds. Blocking file checks;
// no shared state.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace vyn::cli {

// PATH split at ":", without empty or relative pieces and without repeats, in PATH order.
std::vector<std::filesystem::path> path_folders(std::string_view path);

// Equal component by component ("/usr/bin/" and "/usr//bin" name the same folder).
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

bool is_candidate(const std::optional<std::filesystem::path>& home,
                  const std::vector<std::filesystem::path>& path_folders,
                  const std::filesystem::path& folder);

// The preferred folders first (~/.local/bin, /opt/homebrew/bin, /usr/local/bin), then the
// PATH folders under home, each only when it is a candidate.
std::vector<std::filesystem::path> candidates(std::string_view path,
                                              const std::optional<std::filesystem::path>& home);

}  // namespace vyn::cli
