// The interrupted-operation reader: finds the merge, rebase, cherry-pick or revert that git has
// in progress in one working tree from git's state files, and builds the banner record with the
// conflicted files judged for markers. Functions hold no state of their own (the judgement cache
// is process-wide and locked inside); all are safe from any thread.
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
#include "core/git/status.h"

namespace vyn::git {
class GitRunner;
}

namespace vyn::git::progress {

// Declaration order is the wire order: "merge", "rebase", "cherry-pick", "revert".
enum class InProgressKind : std::uint8_t { merge, rebase, cherry_pick, revert };

std::string_view kind_name(InProgressKind kind);

// Whether a conflicted file still holds a conflict-marker line. Declaration order is the wire
// order: "markers", "undecided", "resolved".
enum class ConflictState : std::uint8_t { markers, undecided, resolved };

std::string_view state_name(ConflictState state);

// One conflicted file of the banner.
struct ConflictFile {
  std::string path;  // relative to the working tree
  ConflictState state = ConflictState::undecided;

  bool operator==(const ConflictFile&) const = default;
};

// The banner of an interrupted operation.
struct InProgress {
  InProgressKind kind = InProgressKind::merge;
  std::vector<ConflictFile> files;      // the first 200 conflicted entries, in path order
  std::uint32_t file_count = 0;         // every conflicted entry (saturating)
  std::optional<std::uint32_t> step;    // rebase only: the commit being applied
  std::optional<std::uint32_t> total;   // rebase only: the commits to apply
  std::optional<std::string> subject;   // subject of the commit being applied
  std::optional<std::string> incoming;  // short name of the incoming side
  std::optional<std::string> rebasing;  // rebase only: the branch being rebased
  std::optional<std::string> commit;    // full id of the commit that stopped
  bool empty = false;                   // that commit changes nothing

  bool operator==(const InProgress&) const = default;
};

// The commit a stopped merge or rebase brings in and the name the operation gave it. The
// repository keeps one (optionally); this reader only looks at a copy.
struct IncomingName {
  std::string hash;
  std::string name;

  bool operator==(const IncomingName&) const = default;
};

// The (step, total) of a rebase; either may be unknown.
struct RebaseStep {
  std::optional<std::uint32_t> step;
  std::optional<std::uint32_t> total;

  bool operator==(const RebaseStep&) const = default;
};

// Where git keeps the state files of one working tree, each an absolute path as git reported it.
// Existence is looked at when asked, so a value may be kept and asked again.
struct StateFiles {
  std::filesystem::path merge_head;        // MERGE_HEAD
  std::filesystem::path cherry_pick_head;  // CHERRY_PICK_HEAD
  std::filesystem::path revert_head;       // REVERT_HEAD
  std::filesystem::path rebase_merge;      // rebase-merge/
  std::filesystem::path rebase_apply;      // rebase-apply/
  std::filesystem::path merge_msg;         // MERGE_MSG
  std::filesystem::path sequencer;         // sequencer/
  std::filesystem::path rebase_head;       // REBASE_HEAD

  // Asks git (rev-parse --git-path) where the files are, each location as git's bytes. None
  // when git exits non-zero or its answer is not one location per file; an error only when git
  // cannot be run.
  static Result<std::optional<StateFiles>> read(const GitRunner& runner,
                                                const std::filesystem::path& cwd,
                                                std::stop_token cancel = {});

  std::optional<InProgressKind> kind() const;
  RebaseStep rebase_step() const;
  std::optional<std::string> stopped_commit(InProgressKind kind) const;
  std::optional<std::string> incoming_commit(InProgressKind kind) const;
  std::optional<std::string> rebase_head_name() const;
  std::optional<std::string> merge_msg_subject() const;

  bool operator==(const StateFiles&) const = default;
};

// The file `name` in `folder` as a trimmed unsigned 32-bit decimal (optional leading "+").
std::optional<std::uint32_t> read_number(const std::filesystem::path& folder,
                                         std::string_view name);
// The first line of the file when it is a full object id (40 or 64 hexadecimal digits).
std::optional<std::string> first_line(const std::filesystem::path& path);

// The kind of operation in progress in `cwd`, if any.
Result<std::optional<InProgressKind>> read_kind(const GitRunner& runner,
                                                const std::filesystem::path& cwd,
                                                std::stop_token cancel = {});

// The states of conflicted entries, in their order: both-sides conflicts whose attributes allow
// a text merge are judged on the blocking pool; every other entry is undecided. An error only
// when git cannot be run (or `cancel` was stopped).
Result<std::vector<ConflictState>> judge_shown(const GitRunner& runner,
                                               const std::filesystem::path& cwd,
                                               const std::vector<status::Unmerged>& shown,
                                               std::stop_token cancel = {});

// The banner for `cwd`, given the complete conflicted list of a fresh status read and a copy of
// the repository's incoming name. None when nothing is in progress; an error only when git
// cannot be run. The conflicted files are judged on the blocking pool.
Result<std::optional<InProgress>> read_in_progress(const GitRunner& runner,
                                                   const std::filesystem::path& cwd,
                                                   const std::vector<status::Unmerged>& unmerged,
                                                   const std::optional<IncomingName>& incoming,
                                                   std::stop_token cancel = {});

// JSON forms; every key present, null where absent.
nlohmann::json serialize(InProgressKind kind);
nlohmann::json serialize(ConflictState state);
// {path, state}
nlohmann::json serialize(const ConflictFile& file);
// {commit, empty, fileCount, files, incoming, kind, rebasing, step, subject, total}
nlohmann::json serialize(const InProgress& in_progress);

}  // namespace vyn::git::progress
