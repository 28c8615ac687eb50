// The state of one repository as the page receives it ("repo-changed" payload and the reply of
// several commands), with the records inside it that the model does not own. Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/git/head_info.h"
#include "core/git/in_progress.h"
#include "core/git/status.h"
#include "core/git/worktrees.h"
#include "core/repo/view_options.h"

namespace vyn::repo {

struct FetchState {
  bool running = false;
  std::optional<std::string> last_error;
  std::optional<std::string> last_error_detail;
  std::optional<std::int64_t> last_at_ms;

  // {lastAtMs, lastError, lastErrorDetail, running}
  nlohmann::json serialize() const;
  bool operator==(const FetchState&) const = default;
};

// The running operation as snapshots show it.
struct OpInfo {
  std::uint64_t id = 0;
  std::string title;
  std::int64_t started_at_ms = 0;
  std::uint32_t queued = 0;

  // {id, queued, startedAtMs, title}
  nlohmann::json serialize() const;
  bool operator==(const OpInfo&) const = default;
};

// Which repository a snapshot is of.
struct RepoIdentity {
  std::uint32_t id = 0;
  std::string name;
  std::string root;
};

struct Snapshot {
  std::uint32_t repo_id = 0;
  std::string name;
  std::string root_path;
  std::string active_worktree;
  std::uint64_t generation = 0;
  std::uint32_t total_rows = 0;
  bool loading = false;
  std::uint16_t max_lane = 0;
  git::HeadInfo head;
  std::vector<std::string> branches;         // sorted by bytes
  std::vector<std::string> remote_branches;  // sorted by bytes
  std::vector<std::string> remotes;
  std::vector<git::worktrees::WorktreeEntry> worktrees;
  git::status::StatusSummary status;
  std::string uncommitted_subject;
  ViewOptions view_options;
  FetchState fetch;
  std::optional<OpInfo> op;
  std::optional<git::progress::InProgress> in_progress;
  std::uint64_t seq = 0;

  nlohmann::json serialize() const;
  // Puts the snapshot's keys into `out`, an object the caller goes on filling.
  void serialize_fields(nlohmann::json& out) const;
};

}  // namespace vyn::repo
