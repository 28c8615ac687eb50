// The commit module: the shared judgements over a status read (which entries the user ticked,
// which ticked files still conflict), the commit request's own checks, and the commit's git
// steps through a private index with the wording of their failures. The steps run on the body's
// thread through the operation's runner; the judgements are pure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/dto/danger.h"
#include "core/error.h"
#include "core/git/runner.h"
#include "core/ops/context.h"
#include "core/ops/outcome.h"
#include "core/git/status.h"

namespace vyn::ops::commit {

using Ticked = std::set<std::string, std::less<>>;

// The ticked set holds `path` as the page shows it (bytes that are not UTF-8 replaced), so that
// entries read with git's bytes match what the user ticked.
bool names(const Ticked& ticked, std::string_view path);
// The entry's path, or the path it was renamed or copied from, is ticked.
bool is_ticked(const git::status::FileEntry& entry, const Ticked& ticked);
// A ticked name that stands for more than one file among entries read with git's bytes (names
// that differ only where they are not UTF-8): the user's tick cannot tell which was meant.
std::optional<std::string> ambiguous_tick(const std::vector<git::status::FileEntry>& entries,
                                          const Ticked& ticked);

// The paths of the conflicted entries, in status order: all of them without a ticked set; the
// ticked ones with a set (an empty set keeps nothing).
std::vector<std::string> ticked_conflicts(const std::vector<git::status::FileEntry>& entries,
                                          const std::optional<Ticked>& ticked);

}  // namespace vyn::ops::commit

namespace vyn::ops::commit {

// The commit request's own checks: something ticked, a message, paths inside the worktree.
Result<void> check_request(const std::vector<std::string>& paths, std::string_view message);

// One commit's scratch folder beside the index: the message, the paths and the private index.
// Owns the folder: destroying it removes the folder and everything in it (a link is unlinked,
// not followed); a failure to remove is ignored.
class Scratch {
 public:
  // Makes "vyn-commit-{pid}-{op}" in `parent`, or the first free "-1" to "-99" after it.
  static Result<Scratch> make(const std::filesystem::path& parent, std::uint64_t op_id);

  Scratch(Scratch&& other) noexcept;
  Scratch& operator=(Scratch&&) = delete;
  Scratch(const Scratch&) = delete;
  ~Scratch();

  const std::filesystem::path& folder() const { return folder_; }
  // Writes the message file; its path.
  Result<std::string> message(std::string_view text) const;
  // Writes each path followed by a NUL byte; the "--pathspec-from-file={}" argument.
  Result<std::string> paths(const Ticked& paths) const;
  // As paths(), into the file `name`.
  Result<std::string> list(std::string_view name, const Ticked& paths) const;

 private:
  explicit Scratch(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path folder_;
};

// The paths to commit: every entry whose path or source is ticked, and a rename's source too.
Ticked chosen(const std::vector<git::status::FileEntry>& entries,
              const std::vector<std::string>& paths);

// Standard error, then standard output, each without trailing white space, joined by a line feed
// when both have text.
std::string output(const git::GitOutput& output);
// A failed read-tree or add: "Nothing was committed: {git's first line}" unless known.
StepOutcome step_failed(const std::vector<std::string>& args, const git::GitOutput& output);
// A failed commit, worded; nothing_to_commit() when git had nothing to commit.
StepResult commit_failed(const std::vector<std::string>& args, const git::GitOutput& output);
CoreError nothing_to_commit();
// "1 file" or "{n} files".
std::string files(std::uint64_t count);
// io "Could not write {path}." with the error's text as detail.
CoreError io_error(const std::filesystem::path& path, std::error_code error);
// The commit was made but its push was not: failed, the commit sentence first in the detail.
StepOutcome push_failed(const std::string& sentence, const std::string& push_message,
                        const std::optional<std::string>& push_detail,
                        std::vector<dto::OpHint> hints, std::optional<dto::OpHint> extra);

// Commits exactly the ticked files through a private index (the real one while a merge is in
// progress), leaves everything else staged as it was, and pushes when asked.
StepResult commit_ticked(const std::vector<std::string>& paths, const std::string& message,
                         bool push, const OpContext& ctx);

}  // namespace vyn::ops::commit

namespace vyn::ops {

StepResult run_commit(const std::vector<std::string>& paths, const std::string& message, bool push,
                      const OpContext& ctx);

}  // namespace vyn::ops
