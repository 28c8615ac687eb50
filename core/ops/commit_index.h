// The real index while a commit is made through a private one. The commit holds git's own lock
// on it from before anything is written until the end, so no other git changes it (or moves
// HEAD with a commit of its own) meanwhile. The new index is put in place before git commits,
// so that a crash at any later moment leaves it matching the commit git goes on to make; when no
// commit comes of it, the old index comes back. Owned by one commit on the operation body's
// thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/error.h"

namespace vyn::ops::commit {

// The start of what a commit writes into the lock file it holds, so that the next open can tell
// a lock that a commit of a dead process left from one that git holds.
inline constexpr std::string_view kLockOwner = "vyn-commit-";

class RealIndex {
 public:
  // Takes "{index}.lock" as git does, creating it exclusively and writing `owner` into it. None
  // when the lock is there already: another git process works in the repository, or one that
  // crashed left its lock.
  static Result<std::optional<RealIndex>> take(std::filesystem::path index,
                                               std::string_view owner);

  RealIndex(RealIndex&& other) noexcept;
  RealIndex& operator=(RealIndex&&) = delete;
  RealIndex(const RealIndex&) = delete;
  // Puts the old index back when a new one was put in place and not kept, then gives the lock
  // up.
  ~RealIndex();

  const std::filesystem::path& path() const { return index_; }
  const std::filesystem::path& lock_path() const { return lock_; }
  // Copies the index to `next`, where the commit prepares the new one, and keeps the index as
  // it is now at `before` (a second name of the same file), to come back when no commit is
  // made. Nothing is copied when there is no index yet.
  Result<void> copy_to(const std::filesystem::path& next, const std::filesystem::path& before);
  // Puts `next` in the index's place.
  Result<void> replace_with(const std::filesystem::path& next);
  // The new index stays: git made the commit.
  void keep() { kept_ = true; }

 private:
  RealIndex(std::filesystem::path index, std::filesystem::path lock)
      : index_(std::move(index)), lock_(std::move(lock)) {}

  std::filesystem::path index_;
  std::filesystem::path lock_;  // empty once moved from
  std::optional<std::filesystem::path> before_;
  bool had_index_ = false;
  bool replaced_ = false;
  bool kept_ = false;
};

// Copies the index file `from` to `to` with its modification time, which tells git which of its
// entries' file facts it may trust.
std::error_code copy_index(const std::filesystem::path& from, const std::filesystem::path& to);

// Writes `bytes` to `path`, opened for writing with `flags` added (O_TRUNC, or O_EXCL for a file
// that must be new); the system error when it fails.
std::error_code write_whole(const std::filesystem::path& path, std::string_view bytes, int flags);

// What commits of processes that no longer run left in the git folder `common_dir` and in the
// folders of its worktrees: their index locks and their scratch folders. Called when a
// repository is opened; what live processes hold stays. Failures to remove are ignored.
void remove_left_behind(const std::filesystem::path& common_dir);

}  // namespace vyn::ops::commit
