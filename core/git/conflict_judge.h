// Judging conflicted files: do they still hold conflict-marker lines? Reads the attributes that
// decide how a path is judged (check-attr), then the files themselves under byte budgets, with a
// process-wide cache so that an unchanged file is read once. The cache locks itself; the other
// functions hold no state and are safe from any thread. judge_files blocks on file reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "core/git/in_progress.h"

namespace vyn::git {
class GitRunner;
}

namespace vyn::git::progress {

// git's own default length of a conflict-marker run.
inline constexpr std::uint32_t kDefaultMarkerSize = 7;
// Larger marker sizes are not looked for: a file with one is neither resolved nor marked, but
// undecided (git writes markers of that size, so a file without 7-character ones may hold some).
inline constexpr std::uint32_t kMaxMarkerSize = 1024;
// The marker size of a file that is not judged.
inline constexpr std::uint32_t kUnjudgedMarkerSize = 0;
// A file larger than this is never read for markers.
inline constexpr std::uint64_t kMaxJudgedFileBytes = 8u << 20;
// What one banner read may read of conflicted files in all.
inline constexpr std::uint64_t kJudgeBudgetBytes = 32u << 20;
// The cache is emptied when it reaches this many files, instead of tracking age.
inline constexpr std::size_t kJudgeCacheLimit = 4096;
// check-attr gets at most this many paths per command line.
inline constexpr std::size_t kAttrBatch = 100;

// The two attributes of a conflicted path that decide how it is judged.
struct ConflictAttrs {
  std::uint32_t marker_size = kDefaultMarkerSize;  // "conflict-marker-size"
  bool text_merge = true;  // false when "merge" is "binary" or "unset"

  bool operator==(const ConflictAttrs&) const = default;
};

// The identity of one version of a file, compared whole.
struct FileKey {
  struct Time {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    bool operator==(const Time&) const = default;
  };
  std::uint64_t size = 0;
  std::uint64_t inode = 0;
  std::uint32_t marker_size = kDefaultMarkerSize;
  std::optional<Time> modified;  // absent when the system gives none

  bool operator==(const FileKey&) const = default;
};

// One file to judge: its path relative to the root and the marker size it is judged with.
struct JudgeItem {
  std::string path;
  std::uint32_t marker_size = kDefaultMarkerSize;
};

// Judgements by resolved absolute path. The mutex is held only for a lookup or an insertion,
// never while a file is read, so two callers may judge one file twice; the later one wins.
class JudgeCache {
 public:
  std::optional<ConflictState> lookup(const std::string& path, const FileKey& key) const;
  void store(std::string path, const FileKey& key, ConflictState state);
  std::size_t size() const;

 private:
  struct Entry {
    FileKey key;
    ConflictState state;
  };
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

// The process-wide cache, made at its first use and shared by every repository.
JudgeCache& judged();

// `relative` joined onto `root` with its parent resolved through every symbolic link; none when
// the last component is not a plain file name, the parent cannot be resolved, or it lies outside
// `root` (which must already be a real path). The file itself is not resolved.
std::optional<std::filesystem::path> resolve_in_root(const std::filesystem::path& root,
                                                     const std::filesystem::path& relative);

// Whether `content` holds a line that starts with a run of exactly `marker_size` "<" or ">"
// followed by the line's end, a tab or a space. Lines end at "\n"; a trailing "\r" is dropped.
bool has_marker_line(std::string_view content, std::uint32_t marker_size);

// One state per item, in item order. Blocking: reads files within `budget` bytes in all. Once
// `cancel` is stopped no further file is looked at; the rest stay undecided.
std::vector<ConflictState> judge_files(const std::filesystem::path& root,
                                       const std::vector<JudgeItem>& items, std::uint64_t budget,
                                       JudgeCache& cache, std::stop_token cancel = {});

// The attributes of `paths`, kAttrBatch paths per check-attr run. A batch whose run exits
// non-zero gives its paths none. An error only when git cannot be run.
Result<std::vector<std::optional<ConflictAttrs>>> read_conflict_attrs(
    const GitRunner& runner, const std::filesystem::path& cwd,
    const std::vector<std::string>& paths, std::stop_token cancel = {});

}  // namespace vyn::git::progress
