// The working-tree status reader: runs git's machine-readable status (porcelain v2, NUL-separated)
// and turns it into a summary, the conflicted entries and per-file records. The parsers are pure
// and the readers hold no state; all are safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace vyn::git {
class GitRunner;
}

namespace vyn::git::status {

// The summary lists no more conflicted paths than this, however many files conflict.
inline constexpr std::size_t kMaxConflictedPaths = 200;

// Declaration order is the wire order of the letters below.
enum class FileStatus : std::uint8_t {
  modified,
  added,
  deleted,
  renamed,
  copied,
  type_changed,
  unmerged,
  untracked,
};

// "M", "A", "D", "R", "C", "T", "U" or "?".
char status_letter(FileStatus status);

// One working-tree file of a status read.
struct FileEntry {
  std::string path;                      // relative to the working tree; see the parsers for its bytes
  std::optional<std::string> orig_path;  // the source of a rename or copy
  FileStatus status = FileStatus::modified;
  bool staged = false;    // the index side differs
  bool unstaged = false;  // the working-tree side differs

  bool operator==(const FileEntry&) const = default;
};

// How many files changed, are untracked or conflict, and the first conflicted paths.
struct StatusSummary {
  std::uint32_t changed = 0;    // tracked changes; a conflicted file counts here too
  std::uint32_t untracked = 0;
  std::uint32_t conflicted = 0;
  std::vector<std::string> conflicted_paths;  // ascending byte order, at most kMaxConflictedPaths

  bool operator==(const StatusSummary&) const = default;
};

// One conflicted path with the two side letters git gave it (index side x, working side y).
struct Unmerged {
  std::string path;  // git's bytes: it goes back to git and the file system
  char x = 0;
  char y = 0;

  bool operator==(const Unmerged&) const = default;
};

// The summary and every conflicted entry, sorted by path (byte order, stable), not cut short.
struct ParsedStatus {
  StatusSummary summary;
  std::vector<Unmerged> unmerged;

  bool operator==(const ParsedStatus&) const = default;
};

// Parsers of `status --porcelain=v2 -z` output. They never fail: records they cannot read are
// skipped.
ParsedStatus parse_status(std::string_view out);
std::vector<FileEntry> parse_files(std::string_view out);
// As parse_files(), with every path as git's bytes, for steps that hand the paths back to git
// and the file system: a name that is not UTF-8 is found by what it really is.
std::vector<FileEntry> parse_files_bytes(std::string_view out);

// The arguments of the status reads: every untracked file, submodules ignored.
std::vector<std::string> status_args();
// As status_args(), but without untracked files.
std::vector<std::string> tracked_status_args();

// Readers: run git's status in `cwd` (a non-zero exit is git's error) and parse it. A stop
// request on `cancel` kills git and gives the runner's cancelled error.
Result<ParsedStatus> read(const GitRunner& runner, const std::filesystem::path& cwd,
                          std::stop_token cancel = {});
Result<ParsedStatus> read_tracked(const GitRunner& runner, const std::filesystem::path& cwd,
                                  std::stop_token cancel = {});
Result<std::vector<FileEntry>> read_files(const GitRunner& runner,
                                          const std::filesystem::path& cwd,
                                          std::stop_token cancel = {});

// JSON forms; every key present, null where absent.
// {changed, conflicted, conflictedPaths, untracked}
nlohmann::json serialize(const StatusSummary& summary);
// {origPath, path, staged, status, unstaged}
nlohmann::json serialize(const FileEntry& entry);

}  // namespace vyn::git::status
