/*
 * Runs git's porcelain v2 status with NUL-ended records and parses it either into a summary with
 * the sorted conflicted entries or into per-file records. Records walks the output one record at a
 * time. A rename or copy record ('2') is followed by its source path as a separate NUL-ended
 * field, so both parsers take that field with next_field() before reading on. The first byte of a
 * record picks its kind: '1' ordinary, '2' rename or copy, 'u' unmerged, '?' untracked. Any other
 * kind is skipped. The readers run git with status_args() or tracked_status_args() and hand its
 * stdout to a parser.
 */
#include "core/git/status.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "core/git/runner.h"
#include "core/json_util.h"
#include "core/utf8.h"

namespace vyn::git::status {
namespace {

using json = nlohmann::json;

// Counters stop at the uint32 maximum instead of wrapping round to 0.
void saturating_inc(std::uint32_t& counter) {
  if (counter != std::numeric_limits<std::uint32_t>::max()) ++counter;
}

// Walks NUL-ended records in place. The last record may lack its NUL; it is still given out,
// and the walk ends after it.
class Records {
 public:
  explicit Records(std::string_view out) : rest_(out) {}

  // The next record, or none at the end.
  std::optional<std::string_view> next() {
    // done_ is set by a last record without its NUL, by a missing source field, or by stop().
    if (done_ || rest_.empty()) return std::nullopt;
    const void* nul = std::memchr(rest_.data(), '\0', rest_.size());
    if (nul == nullptr) {
      done_ = true;
      // A last record without a NUL is still given out whole, e.g. "? a.txt" at the very end still
      // counts as untracked.
      return rest_;
    }
    const auto len = static_cast<std::size_t>(static_cast<const char*>(nul) - rest_.data());
    std::string_view record = rest_.substr(0, len);
    rest_.remove_prefix(len + 1);
    return record;
  }

  bool done() const { return done_ || rest_.empty(); }
  // The source path of a rename: the next NUL-ended field. None when the output ends before
  // its NUL: a field cut short may be a path cut short, so it is not used, and the walk is over.
  std::optional<std::string_view> next_field() {
    if (done()) {
      done_ = true;
      return std::nullopt;
    }
    const void* nul = std::memchr(rest_.data(), '\0', rest_.size());
    if (nul == nullptr) {
      done_ = true;
      return std::nullopt;
    }
    const auto len = static_cast<std::size_t>(static_cast<const char*>(nul) - rest_.data());
    std::string_view field = rest_.substr(0, len);
    rest_.remove_prefix(len + 1);
    return field;
  }
  void stop() { done_ = true; }

 private:
  std::string_view rest_;
  bool done_ = false;
};

// Splits `record` at its first N spaces: N fields and the remainder (spaces kept). False when
// the record has fewer spaces.
template <std::size_t N>
bool split_fields(std::string_view record, std::array<std::string_view, N>& fields,
                  std::string_view& rest) {
  // Example: N = 2 on "a b c d" gives fields "a" and "b" and rest "c d". Only the first N spaces
  // split, so a path keeps its own spaces.
  for (std::size_t i = 0; i < N; ++i) {
    const std::size_t space = record.find(' ');
    if (space == std::string_view::npos) return false;
    fields[i] = record.substr(0, space);
    record.remove_prefix(space + 1);
  }
  rest = record;
  return true;
}

// xy must hold two letters; every caller checks fields[1].size() == 2 before passing it.
bool either(std::string_view xy, char letter) { return xy[0] == letter || xy[1] == letter; }

// The letters are tried in this order, so "AD" is added and "DT" deleted; ".M" or "M." falls
// through to modified.
FileStatus ordinary_status(std::string_view xy) {
  if (either(xy, 'A')) return FileStatus::added;
  if (either(xy, 'D')) return FileStatus::deleted;
  if (either(xy, 'T')) return FileStatus::type_changed;
  return FileStatus::modified;
}

// --ignore-submodules=all keeps submodule changes out of every status read.
std::vector<std::string> args_with(std::string_view untracked) {
  return {"status", "--porcelain=v2", "-z", std::string(untracked), "--ignore-submodules=all"};
}

}  // namespace

char status_letter(FileStatus status) {
  switch (status) {
    case FileStatus::modified: return 'M';
    case FileStatus::added: return 'A';
    case FileStatus::deleted: return 'D';
    case FileStatus::renamed: return 'R';
    case FileStatus::copied: return 'C';
    case FileStatus::type_changed: return 'T';
    case FileStatus::unmerged: return 'U';
    case FileStatus::untracked: return '?';
  }
  // Reached only for a value outside the enumerators.
  return '?';
}

ParsedStatus parse_status(std::string_view out) {
  ParsedStatus parsed;
  StatusSummary& summary = parsed.summary;
  Records records(out);
  while (auto record = records.next()) {
    // A record needs its kind byte followed by a space; an empty record between two NULs is
    // skipped here.
    if (record->size() < 2 || (*record)[1] != ' ') continue;
    switch ((*record)[0]) {
      case '1':
        saturating_inc(summary.changed);
        break;
      case '2':
        saturating_inc(summary.changed);
        // The rename's source path is consumed so that it is not read as a record. When the output
        // ends before its NUL, the walk stops instead.
        if (!records.next_field()) records.stop();
        break;
      case 'u': {
        saturating_inc(summary.changed);
        saturating_inc(summary.conflicted);
        // A 'u' record is counted whether or not its ten fields split; only a record that splits,
        // with a two-letter fields[1], adds an Unmerged.
        std::array<std::string_view, 10> fields;
        std::string_view path;
        if (split_fields(*record, fields, path) && fields[1].size() == 2) {
          parsed.unmerged.push_back(Unmerged{std::string(path), fields[1][0], fields[1][1]});
        }
        break;
      }
      case '?':
        saturating_inc(summary.untracked);
        break;
      default:
        break;
    }
  }
  // The comparison is std::string ordering, i.e. byte order. Stable sorting keeps git's order
  // among equal paths.
  std::stable_sort(parsed.unmerged.begin(), parsed.unmerged.end(),
                   [](const Unmerged& a, const Unmerged& b) { return a.path < b.path; });
  // Example: 250 conflicts leave all 250 in unmerged and in summary.conflicted, but only the 200
  // lowest paths in conflicted_paths.
  const std::size_t shown = std::min(parsed.unmerged.size(), kMaxConflictedPaths);
  summary.conflicted_paths.reserve(shown);
  for (std::size_t i = 0; i < shown; ++i) {
    // Summary paths are for display and so made valid UTF-8; unmerged keeps git's bytes.
    summary.conflicted_paths.push_back(utf8::lossy(parsed.unmerged[i].path));
  }
  return parsed;
}

namespace {

std::vector<FileEntry> parse_entries(std::string_view out, bool keep_bytes) {
  // Kept bytes are for paths that go back to git; otherwise invalid UTF-8 is replaced.
  const auto name = [keep_bytes](std::string_view bytes) {
    return keep_bytes ? std::string(bytes) : utf8::lossy(bytes);
  };
  std::vector<FileEntry> files;
  Records records(out);
  while (auto record = records.next()) {
    if (record->size() < 2 || (*record)[1] != ' ') continue;
    switch ((*record)[0]) {
      case '1': {
        std::array<std::string_view, 8> fields;
        std::string_view path;
        // A '1' record has eight fields before the path, and fields[1] is XY. A '.' means that
        // side is unchanged, so staged is X != '.' and unstaged is Y != '.'.
        if (!split_fields(*record, fields, path) || fields[1].size() != 2) break;
        const std::string_view xy = fields[1];
        files.push_back(FileEntry{name(path), std::nullopt, ordinary_status(xy),
                                  xy[0] != '.', xy[1] != '.'});
        break;
      }
      case '2': {
        std::array<std::string_view, 9> fields;
        std::string_view path;
        // The source path follows even when the record itself is unreadable; it must never be
        // taken for a record of its own.
        const bool whole = split_fields(*record, fields, path) && fields[1].size() == 2;
        const std::optional<std::string_view> source = records.next_field();
        // Checked only after next_field(), so an unreadable rename still consumes its source path.
        if (!whole) break;
        const std::string_view xy = fields[1];
        files.push_back(FileEntry{name(path),
                                  source && !source->empty() ? std::optional(name(*source))
                                                             : std::nullopt,
                                  either(xy, 'C') ? FileStatus::copied : FileStatus::renamed,
                                  xy[0] != '.', xy[1] != '.'});
        break;
      }
      case 'u': {
        std::array<std::string_view, 10> fields;
        std::string_view path;
        // An unmerged file is always reported as unstaged and not staged, whatever its XY letters.
        if (!split_fields(*record, fields, path)) break;
        files.push_back(FileEntry{name(path), std::nullopt, FileStatus::unmerged, false, true});
        break;
      }
      case '?':
        // The path starts after "? ", the kind byte and its space.
        files.push_back(FileEntry{name(record->substr(2)), std::nullopt,
                                  FileStatus::untracked, false, true});
        break;
      default:
        break;
    }
  }

  // Equal paths put tracked entries before untracked ones, so the merge below meets the tracked
  // entry first.
  std::stable_sort(files.begin(), files.end(), [](const FileEntry& a, const FileEntry& b) {
    if (int order = a.path.compare(b.path); order != 0) return order < 0;
    return a.status != FileStatus::untracked && b.status == FileStatus::untracked;
  });

  // A staged deletion plus a new file at the same path: one entry that differs on both sides.
  std::size_t kept = 0;
  // Example: "D." for a.txt and "? a.txt" sort next to each other. The untracked one folds into
  // the deletion, which becomes modified, staged and unstaged, leaving one entry. Only an
  // untracked entry with the previous kept entry's path folds.
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (kept > 0 && files[i].status == FileStatus::untracked &&
        files[i].path == files[kept - 1].path) {
      files[kept - 1].status = FileStatus::modified;
      files[kept - 1].unstaged = true;
      continue;
    }
    // Entries are compacted in place; the check avoids moving an entry onto itself.
    if (kept != i) files[kept] = std::move(files[i]);
    ++kept;
  }
  files.resize(kept);
  return files;
}

}  // namespace

std::vector<FileEntry> parse_files(std::string_view out) { return parse_entries(out, false); }

std::vector<FileEntry> parse_files_bytes(std::string_view out) { return parse_entries(out, true); }

std::vector<std::string> status_args() { return args_with("--untracked-files=all"); }

std::vector<std::string> tracked_status_args() { return args_with("--untracked-files=no"); }

Result<ParsedStatus> read(const GitRunner& runner, const std::filesystem::path& cwd,
                          std::stop_token cancel) {
  // It uses status_args(), so untracked files are counted. read_tracked() leaves summary.untracked
  // at 0 because git lists none.
  auto output = runner.run_checked(cwd, status_args(), false, cancel);
  if (!output) return fail(std::move(output.error()));
  return parse_status(output->out);
}

Result<ParsedStatus> read_tracked(const GitRunner& runner, const std::filesystem::path& cwd,
                                  std::stop_token cancel) {
  auto output = runner.run_checked(cwd, tracked_status_args(), false, cancel);
  if (!output) return fail(std::move(output.error()));
  return parse_status(output->out);
}

Result<std::vector<FileEntry>> read_files(const GitRunner& runner,
                                          const std::filesystem::path& cwd,
                                          std::stop_token cancel) {
  // Always includes untracked files, so the merge of a deletion with a new file can happen.
  auto output = runner.run_checked(cwd, status_args(), false, cancel);
  if (!output) return fail(std::move(output.error()));
  return parse_files(output->out);
}

json serialize(const StatusSummary& summary) {
  json object = json::object();
  object["changed"] = summary.changed;
  object["conflicted"] = summary.conflicted;
  // The list capped at kMaxConflictedPaths; "conflicted" holds the full count.
  object["conflictedPaths"] = summary.conflicted_paths;
  object["untracked"] = summary.untracked;
  return object;
}

json serialize(const FileEntry& entry) {
  json object = json::object();
  // or_null gives null when there is no rename or copy source.
  object["origPath"] = or_null(entry.orig_path);
  object["path"] = entry.path;
  object["staged"] = entry.staged;
  // The letter is sent as a one-character string.
  object["status"] = std::string(1, status_letter(entry.status));
  object["unstaged"] = entry.unstaged;
  return object;
}

}  // namespace vyn::git::status
