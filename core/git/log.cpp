/*
 * Turns a view into `git log` arguments, runs git with its standard output pumped in chunks, and
 * cuts each chunk into Commit records through LogParser, which keeps only a record's unfinished
 * tail between chunks. stream sends each chunk's finished records to the sink as one batch and
 * collects standard error. read calls stream and, when git fails before any batch went out, checks
 * HEAD and the refs to tell an unborn HEAD or a repository without refs from a real failure,
 * retrying once without HEAD. Once a batch has reached the sink, no retry is made.
 */
#include "core/git/log.h"
#include "core/git/object_id.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "core/git/runner.h"
#include "core/git/runner_access.h"
#include "core/git/stop_sequence.h"
#include "core/text.h"
#include "core/utf8.h"

namespace vyn::git::log {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using text::is_space;
using text::trim;

// Every field ends in NUL: git prints each one as C text, so no commit's own bytes can end one
// early, and the -z record end is one more NUL. A record is therefore exactly kFields of them.
constexpr char kFieldEnd = '\0';
constexpr std::size_t kFields = LogParser::kFields;
// git writes in pipe-sized pieces; one read takes at most this much.
constexpr std::size_t kReadSize = 65536;

// Surrounding spaces are trimmed first; a time that is not a decimal, or is past the 64-bit range,
// reads as 0, as Commit documents.
std::int64_t parse_time(std::string_view field) { return parse_int(trim(field)).value_or(0); }

// The next NUL at or after p, or null when the rest of the range has none; p equal to end searches
// nothing and gives null.
const char* find_field_end(const char* p, const char* end) {
  return static_cast<const char*>(std::memchr(p, kFieldEnd, static_cast<std::size_t>(end - p)));
}

// One record's fields, or nothing when it does not read as a commit.
void parse_record(const std::array<std::string_view, kFields>& fields, std::vector<Commit>& out) {
  const std::string_view hash = fields[0];
  if (!is_object_id(hash)) return;
  // Parents are object ids; anything else means the record is not one git printed.
  std::string_view parents = fields[1];
  // The first pass only checks and counts the parent ids, so a bad record is rejected before
  // anything is added to out; "a… b…" gives count 2.
  std::size_t count = 0;
  for (std::string_view rest = parents;;) {
    while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
    if (rest.empty()) break;
    std::size_t n = 0;
    while (n < rest.size() && !is_space(rest[n])) ++n;
    if (!is_object_id(rest.substr(0, n))) return;
    ++count;
    rest.remove_prefix(n);
  }

  // The second pass walks the same text, now known to be valid, and copies each id in git's order.
  Commit& c = out.emplace_back();
  c.hash.assign(hash);
  c.parents.reserve(count);
  while (true) {
    while (!parents.empty() && is_space(parents.front())) parents.remove_prefix(1);
    if (parents.empty()) break;
    std::size_t n = 0;
    while (n < parents.size() && !is_space(parents[n])) ++n;
    c.parents.emplace_back(parents.substr(0, n));
    parents.remove_prefix(n);
  }
  c.author_name = utf8::lossy(fields[2]);
  c.author_email = utf8::lossy(fields[3]);
  c.author_time = parse_time(fields[4]);
  c.commit_time = parse_time(fields[5]);
  c.subject = utf8::lossy(fields[6]);
}

}  // namespace

// buffer_ is non-empty exactly when a record is unfinished, because the tail copied below is taken
// only while p != end and so holds at least one byte. An empty chunk changes nothing.
void LogParser::feed(std::string_view chunk, std::vector<Commit>& out) {
  if (chunk.empty()) return;
  const char* p = chunk.data();
  const char* const end = chunk.data() + chunk.size();
  // An unfinished record from an earlier chunk: complete it from this chunk's first bytes.
  if (!buffer_.empty()) {
    // Only the new chunk is searched for the missing NULs. Each field found is appended, its end
    // is recorded in ends_, and its NUL is put back so the fields stay one byte apart. A chunk
    // with no NUL is appended whole and the record stays unfinished.
    while (ended_ < kFields) {
      const char* hit = find_field_end(p, end);
      if (!hit) {
        buffer_.append(p, static_cast<std::size_t>(end - p));
        return;
      }
      buffer_.append(p, static_cast<std::size_t>(hit - p));
      ends_[ended_++] = buffer_.size();
      buffer_.push_back(kFieldEnd);
      p = hit + 1;
    }
    // Field i runs from just past field i-1's NUL up to ends_[i].
    std::array<std::string_view, kFields> fields;
    std::size_t from = 0;
    for (std::size_t i = 0; i < kFields; ++i) {
      fields[i] = std::string_view(buffer_).substr(from, ends_[i] - from);
      from = ends_[i] + 1;
    }
    parse_record(fields, out);
    // Cleared after parsing, so the loop below starts with no unfinished record.
    buffer_.clear();
    ended_ = 0;
  }
  // Whole records are parsed straight from the chunk; only the unfinished tail is copied.
  while (p != end) {
    // The views point into the chunk itself, so each record is parsed before feed returns.
    std::array<std::string_view, kFields> fields;
    const char* q = p;
    std::size_t found = 0;
    for (; found < kFields; ++found) {
      const char* hit = find_field_end(q, end);
      if (!hit) break;
      fields[found] = std::string_view(q, static_cast<std::size_t>(hit - q));
      q = hit + 1;
    }
    // Out of NULs in mid-record: the tail from p is kept, along with the end offsets of the fields
    // found, measured from p, so the first block can resume. A tail "abc\0de" gives found 1 and
    // ends_[0] 3.
    if (found < kFields) {
      buffer_.assign(p, static_cast<std::size_t>(end - p));
      for (std::size_t i = 0; i < found; ++i) {
        ends_[i] = static_cast<std::size_t>(fields[i].data() + fields[i].size() - p);
      }
      ended_ = found;
      return;
    }
    // q is just past the record's last NUL, which is where the next record starts.
    parse_record(fields, out);
    p = q;
  }
}

// Each name is matched exactly against the whole remote list. If "origin/main" is listed, it gives
// refs/remotes/origin/main; "main" gives refs/heads/main.
std::vector<std::string> full_ref_names(const std::vector<std::string>& names,
                                        const std::vector<std::string>& remote_branches) {
  std::vector<std::string> refs;
  refs.reserve(names.size());
  for (const auto& name : names) {
    const bool remote =
        std::find(remote_branches.begin(), remote_branches.end(), name) != remote_branches.end();
    refs.push_back((remote ? "refs/remotes/" : "refs/heads/") + name);
  }
  return refs;
}

std::vector<std::string> log_args(const repo::ViewOptions& view,
                                  const std::vector<std::string>& remote_branches) {
  // The core reads UTF-8 whatever output encoding the repository configures.
  std::vector<std::string> args = {"log", "--encoding=UTF-8", std::string(kFormat), "-z",
                                   "--date-order"};
  // With no branch filter, the revisions are every local branch, remotes and tags when asked for,
  // and HEAD, so a detached HEAD's commits are read too.
  if (!view.branches) {
    args.emplace_back("--branches");
    if (view.show_remotes) args.emplace_back("--remotes");
    if (view.show_tags) args.emplace_back("--tags");
    args.emplace_back("HEAD");
  } else {
    for (auto& ref : full_ref_names(*view.branches, remote_branches)) {
      args.push_back(std::move(ref));
    }
  }
  // Ends the revisions, so git reads none of the names above as a path.
  args.emplace_back("--");
  return args;
}

std::vector<std::string> tips_except_head(const std::vector<std::string>& args, std::size_t end) {
  std::vector<std::string> kept;
  kept.reserve(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    // A "HEAD" at or after end, such as a path after "--", is kept.
    if (i < end && args[i] == "HEAD") continue;
    kept.push_back(args[i]);
  }
  return kept;
}

std::optional<std::int64_t> parse_int(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A bare sign or empty text is not a number. No whitespace is skipped, so callers trim.
  if (text.empty()) return std::nullopt;
  // Accumulate as a negative number so that the minimum value fits.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Refuses before value * 10 - digit could pass the minimum; integer division truncates toward
    // zero, which makes this bound exact. With value -922337203685477580, digit 8 reaches the
    // minimum and digit 9 is refused.
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  // "9223372036854775808" with no minus sign accumulates to the minimum, and its negation does not
  // fit.
  if (value == kMin) return std::nullopt;
  return -value;
}

Result<StreamResult> stream(const GitRunner& runner, const fs::path& cwd,
                            const std::vector<std::string>& args, const BatchSink& sink,
                            std::stop_token cancel) {
  const auto start = Clock::now();
  // The wake joins the stop token and the child set's quit token into one descriptor that pump
  // watches. If it cannot be made, git is never started and the error is logged as a spawn
  // failure.
  RunWake wake(cancel, nullptr, runner.children()->quit_token());
  if (wake.error()) {
    CoreError error = spawn_error(cwd, wake.error());
    RunnerAccess::log_run(runner, cwd, args, false, start, -1, {}, error.message);
    return fail(std::move(error));
  }
  auto spawned = runner.spawn_stream(cwd, args);
  if (!spawned) return fail(std::move(spawned.error()));
  Child child = std::move(*spawned);
  const std::array<int, 1> wakes = {wake.fd()};

  LogParser parser;
  std::vector<Commit> batch;
  std::size_t last_batch = 0;
  std::string err_bytes;
  StreamResult result;
  // Standard error is only collected. Standard output goes through the parser, and a chunk that
  // finishes no record sends nothing.
  auto on_chunk = [&](Child::Stream s, std::string_view chunk) {
    if (s == Child::Stream::err) {
      err_bytes.append(chunk);
      return;
    }
    // Reserves as many records as the previous batch held, since batch was emptied after that
    // send.
    batch.reserve(last_batch);
    parser.feed(chunk, batch);
    if (batch.empty()) return;
    last_batch = batch.size();
    result.sent_any = true;
    if (sink) sink(std::move(batch));
    // A moved-from vector's state is unspecified, so it is reset before the next chunk. Without a
    // sink the records are dropped, yet sent_any is still set.
    batch = {};
  };

  const Child::Pump pumped = child.pump(on_chunk, wakes, std::nullopt, kReadSize);
  // On a stop or quit request git is killed and reaped, and this is the one end that logs nothing.
  if (pumped == Child::Pump::woken) {
    child.kill_and_reap();
    return fail(cancelled_error());
  }
  // The OS error is read before the kill, then logged with code -1 and git's standard error, and
  // returned as an io error.
  if (pumped == Child::Pump::failed) {
    const std::error_code error = child.error();
    child.kill_and_reap();
    std::string err = utf8::lossy(err_bytes);
    RunnerAccess::log_run(runner, cwd, args, false, start, -1, {}, err);
    return fail(ErrorCode::io, "could not read git output",
                error.message() + " (os error " + std::to_string(error.value()) + ")");
  }
  // An unterminated last record is dropped with the parser.
  result.code = child.exit_code();
  result.err = utf8::lossy(err_bytes);
  RunnerAccess::log_run(runner, cwd, args, false, start, result.code, {}, result.err);
  return result;
}

Result<void> read(const GitRunner& runner, const fs::path& cwd,
                  const std::vector<std::string>& args, const BatchSink& sink,
                  std::stop_token cancel) {
  auto first = stream(runner, cwd, args, sink, cancel);
  if (!first) return fail(std::move(first.error()));
  if (first->code == 0) return {};
  CoreError failure = git_failed(args, first->code, first->err);
  // A retry would send the already delivered commits a second time, so the first failure stands.
  if (first->sent_any) return fail(std::move(failure));

  // The log failed before printing anything: tell an unborn HEAD or an empty repository apart
  // from a real failure.
  auto head = runner.run(cwd, {"rev-parse", "-q", "--verify", "HEAD^{commit}"}, false, cancel);
  if (!head) return fail(std::move(head.error()));
  // Only exit code 1 is taken to mean HEAD names no commit; any other code, including 0 for a
  // valid HEAD, keeps the log failure.
  if (head->code != 1) return fail(std::move(failure));

  // end is the position of "--", or args.size() when there is none, so HEAD is looked for among
  // the revisions only.
  const std::size_t end = static_cast<std::size_t>(
      std::find(args.begin(), args.end(), "--") - args.begin());
  if (std::find(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(end), "HEAD") !=
      args.begin() + static_cast<std::ptrdiff_t>(end)) {
    // With an unborn HEAD, the other tips may still have history, so git runs again with them
    // alone.
    const std::vector<std::string> without_head = tips_except_head(args, end);
    auto second = stream(runner, cwd, without_head, sink, cancel);
    if (!second) return fail(std::move(second.error()));
    if (second->code == 0) return {};
    // A second run that failed before sending anything falls through to the ref check, which
    // reports the first run's failure if refs exist.
    if (second->sent_any) return fail(git_failed(without_head, second->code, second->err));
  }

  // At most one ref name is printed: any output at all means the repository has a ref.
  auto refs = runner.run_checked(cwd, {"for-each-ref", "--count=1", "--format=%(refname)"},
                                 false, cancel);
  if (!refs) return fail(std::move(refs.error()));
  // No refs at all means an empty repository, whose history is empty rather than failed.
  if (trim(refs->out).empty()) return {};
  return fail(std::move(failure));
}

}  // namespace vyn::git::log
