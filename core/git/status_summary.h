// The short status of a working tree for the worktree list: its counts together with the kind
// of operation git has in progress there. Holds no state; safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>

#include "core/error.h"
#include "core/git/in_progress.h"
#include "core/git/status.h"

namespace vyn::git {
class GitRunner;
}

namespace vyn::git::status {

struct SummaryAndKind {
  StatusSummary summary;
  std::optional<progress::InProgressKind> in_progress;

  bool operator==(const SummaryAndKind&) const = default;
};

// The status read, then the in-progress kind; an error of either is the result.
Result<SummaryAndKind> read_summary(const GitRunner& runner, const std::filesystem::path& cwd,
                                    std::stop_token cancel = {});

}  // namespace vyn::git::status
