// The worktree list reader: asks git for every working tree of a repository and turns its
// NUL-separated listing into records. The reader fills what git says; the repository's worktree
// reads add status, upstream, unpushed count and the operation in progress. The reader holds no
// state and the parser is pure; both are safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "core/git/in_progress.h"
#include "core/git/status.h"

namespace vyn::git {
class GitRunner;
}

namespace vyn::git::worktrees {

// A worktree branch's upstream with its counts.
struct Upstream {
  std::string name;
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;

  bool operator==(const Upstream&) const = default;
};

// Declaration order is the wire order: "open", "draft".
enum class PrState : std::uint8_t { open, draft };

// Pull-request information of a worktree's branch. Nothing fills it yet; its form is fixed.
struct PullRequestInfo {
  std::uint32_t number = 0;
  std::string title;
  std::string url;
  PrState state = PrState::open;
  std::string head;
  std::string base;

  bool operator==(const PullRequestInfo&) const = default;
};

// One worktree as git lists it and the page shows it.
struct WorktreeEntry {
  std::string path;                  // absolute, git's bytes (shown lossily on the wire)
  std::optional<std::string> head;   // absent when none or the all-zero id (unborn branch)
  std::optional<std::string> branch; // short name; absent when detached
  bool is_main = false;              // the first worktree of the listing
  bool locked = false;
  bool prunable = false;             // its folder is gone
  bool active = false;               // the repository's active worktree (set by the model)
  std::optional<status::StatusSummary> status;                // set by the worktree reads
  std::optional<Upstream> upstream;                           // set by the worktree reads
  std::optional<std::uint32_t> unpushed;                      // set by the worktree reads
  std::optional<progress::InProgressKind> in_progress;        // set by the worktree reads
  std::optional<std::string> lock_reason;                     // absent when none was given
  std::optional<PullRequestInfo> pr;                          // never filled
  bool bare = false;  // the main worktree of a bare repository; not on the wire

  bool operator==(const WorktreeEntry&) const = default;
};

// The list command's arguments.
std::vector<std::string> list_args();

// Every worktree, in git's order (the main one first).
Result<std::vector<WorktreeEntry>> read(const GitRunner& runner,
                                        const std::filesystem::path& cwd,
                                        std::stop_token cancel = {});

// Parses `worktree list --porcelain -z` output. Never fails: lines it does not understand are
// skipped.
std::vector<WorktreeEntry> parse_worktrees(std::string_view out);

// JSON forms; every key present, null where absent.
// {active, branch, head, inProgress, isMain, lockReason, locked, path, pr, prunable, status,
//  unpushed, upstream}
nlohmann::json serialize(const WorktreeEntry& entry);
// {ahead, behind, name}
nlohmann::json serialize(const Upstream& upstream);
// {base, head, number, state, title, url}
nlohmann::json serialize(const PullRequestInfo& pr);

}  // namespace vyn::git::worktrees
