// The history reader: builds the `git log` command line for a view, starts git with its output
// streamed, cuts the output into `Commit` records as chunks arrive and hands each chunk's complete
// records to a consumer as one batch. A read belongs to the thread that calls it; the parser is
// never shared. Pure helpers are safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/repo/view_options.h"

namespace vyn::git {
class GitRunner;
}

namespace vyn::git::log {

// One history record as parsed from one log record. Text is UTF-8 (invalid bytes replaced).
struct Commit {
  std::string hash;                  // full object id, hexadecimal, as git printed it
  std::vector<std::string> parents;  // git's order; empty for a root commit
  std::string author_name;
  std::string author_email;
  std::int64_t author_time = 0;  // Unix seconds; 0 when unreadable
  std::int64_t commit_time = 0;  // Unix seconds; 0 when unreadable
  std::string subject;

  bool operator==(const Commit&) const = default;
};

// Receives the records completed by one read of git's output, in history order. Called on the
// reading thread; it must not block for long, since git waits while it runs.
using BatchSink = std::function<void(std::vector<Commit>&& batch)>;

// The incremental parser of one log stream: every field ends in NUL, seven make a record.
class LogParser {
 public:
  // Hash, parents, author name, author email, author time, commit time, subject.
  static constexpr std::size_t kFields = 7;

  // Appends to `out` every record that `chunk` completes. Malformed records are dropped.
  void feed(std::string_view chunk, std::vector<Commit>& out);
  // Bytes held for the unfinished last record.
  std::size_t pending() const { return buffer_.size(); }

 private:
  std::string buffer_;     // the unfinished last record; never searched again
  std::size_t ended_ = 0;  // the fields buffer_ holds whole (the NULs in it)
  std::array<std::size_t, kFields> ends_{};  // where in buffer_ each of those fields ends
};

// The format option: hash, parents, author name, author email, author time, commit time and
// subject, each ended by NUL (the last by the NUL that "-z" puts after every record). git
// prints no field with a NUL in it, so no commit's own text can end a field or a record.
inline constexpr std::string_view kFormat = "--format=%H%x00%P%x00%an%x00%ae%x00%at%x00%ct%x00%s";

// The arguments of the log command for a view. `remote_branches` are short names (origin/main).
std::vector<std::string> log_args(const repo::ViewOptions& view,
                                  const std::vector<std::string>& remote_branches);
// The branch filter's names as full ref names: refs/remotes/ for an exact remote-branch name,
// refs/heads/ for everything else.
std::vector<std::string> full_ref_names(const std::vector<std::string>& names,
                                        const std::vector<std::string>& remote_branches);
// `args` without the entries "HEAD" that stand before position `end`.
std::vector<std::string> tips_except_head(const std::vector<std::string>& args, std::size_t end);
// A signed 64-bit decimal with an optional sign; nothing on any other text or on overflow.
std::optional<std::int64_t> parse_int(std::string_view text);

// What one log run gave.
struct StreamResult {
  int code = -1;            // git's exit code; -1 for a signal or a failed wait
  std::string err;          // standard error, decoded
  bool sent_any = false;    // at least one batch reached the consumer
};

// Runs one log command to its end, feeding the parser and sending batches. A stop request on
// `cancel` kills git, logs nothing and gives the runner's cancelled error.
Result<StreamResult> stream(const GitRunner& runner, const std::filesystem::path& cwd,
                            const std::vector<std::string>& args, const BatchSink& sink,
                            std::stop_token cancel = {});

// Reads the history with `args` (from log_args), sending batches to `sink` as git prints them.
// An empty repository, or one whose HEAD names no commit, is not a failure (see the fallbacks
// in log.cpp). A stop request on `cancel` kills git and gives the runner's cancelled error.
Result<void> read(const GitRunner& runner, const std::filesystem::path& cwd,
                  const std::vector<std::string>& args, const BatchSink& sink,
                  std::stop_token cancel = {});

}  // namespace vyn::git::log
