// The commit details reader: parses the output of git's show (metadata) and diff-tree (changed
// files with line counts) for one commit into records, and fixes both command lines, since the
// parsers depend on their exact form. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vyn::git::details {

// Declaration order is the wire order of the letters "A", "M", "D", "R", "C", "T".
enum class ChangeStatus : std::uint8_t { added, modified, deleted, renamed, copied, type_changed };

char status_letter(ChangeStatus status);

// One file changed by a commit.
struct FileChange {
  std::string path;                     // after the commit
  std::optional<std::string> old_path;  // the source of a rename or copy
  ChangeStatus status = ChangeStatus::modified;
  std::optional<std::uint32_t> additions;  // absent for a binary file or no count
  std::optional<std::uint32_t> deletions;

  bool operator==(const FileChange&) const = default;
};

// The details of one commit.
struct CommitDetails {
  std::string hash;
  std::vector<std::string> parents;  // empty for a root commit and a shallow boundary
  std::string author;
  std::string author_email;
  std::int64_t author_time = 0;  // Unix seconds
  std::string committer;
  std::string committer_email;
  std::int64_t commit_time = 0;
  std::string message;             // subject, blank line, body; trailing white space removed
  std::vector<FileChange> files;   // filled by the caller from parse_files()
  bool shallow_boundary = false;   // the cut-off point of a shallow clone

  bool operator==(const CommitDetails&) const = default;
};

// git's show command for the metadata of `commit`.
std::vector<std::string> meta_args(const std::string& commit);
// git's diff-tree command for the files of `commit`, against its first parent (or --root).
std::vector<std::string> files_args(const CommitDetails& meta);

// The metadata record, with no files; nothing when the output is not one well-formed record.
std::optional<CommitDetails> parse_meta(std::string_view out);
// The changed files in git's order, each with the counts of its numstat entry.
std::vector<FileChange> parse_files(std::string_view out);
// One numstat count: an unsigned 32-bit decimal (optional "+"); "-" and anything else: none.
std::optional<std::uint32_t> parse_count(std::string_view text);

// JSON forms; every key present, null where absent.
// {additions, deletions, oldPath, path, status}
nlohmann::json serialize(const FileChange& change);
// {author, authorEmail, authorTime, commitTime, committer, committerEmail, files, hash, message,
//  parents, shallowBoundary}
nlohmann::json serialize(const CommitDetails& details);

}  // namespace vyn::git::details
