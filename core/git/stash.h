// The stash reader: lists the stashes, newest first, as records. The reader holds no state and
// the parser is pure; both are safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace vyn::git {
class GitRunner;
}

namespace vyn::git::stash {

// One stash. Text is UTF-8 (invalid bytes replaced).
struct StashEntry {
  std::string hash;          // the stash commit
  std::string selector;      // "stash@{N}", stash@{0} the newest
  std::string first_parent;  // the commit the stash was made on
  std::string author_name;
  std::string author_email;
  std::string subject;                        // one trailing line feed removed
  std::optional<std::string> second_parent;  // the index commit
  std::optional<std::string> third_parent;   // the untracked-files commit, when there is one
  std::int64_t author_time = 0;  // Unix seconds; 0 when unreadable
  std::int64_t commit_time = 0;

  bool operator==(const StashEntry&) const = default;
};

// The stash list command's arguments.
std::vector<std::string> list_args();

// The stashes, newest first. No stash is an empty list.
Result<std::vector<StashEntry>> list(const GitRunner& runner, const std::filesystem::path& cwd,
                                     std::stop_token cancel = {});

// Parses the stash list output; records that do not parse are dropped.
std::vector<StashEntry> parse_stashes(std::string_view out);

}  // namespace vyn::git::stash
