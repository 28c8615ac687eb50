#include "core/git/log.h"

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

using text::is_hex_id;
using text::is_space;
using text::trim;

constexpr char kRecordSep = '\x1e';
constexpr char kFieldSep = '\x1f';
// git writes in pipe-sized pieces; one read takes at most this much.
constexpr std::size_t kReadSize = 65536;

std::int64_t parse_time(std::string_view field) { return parse_int(trim(field)).value_or(0); }

// One record (the bytes between two 0x1E), or nothing when it does not read as a commit.
bool parse_record(std::string_view rec, std::vector<Commit>& out) {
  std::size_t skip = 0;
  while (skip < rec.size() && is_space(rec[skip])) ++skip;
  rec.remove_prefix(skip);
  if (rec.empty()) return false;

  std::array<std::string_view, 6> fields;
  const char* p = rec.data();
  const char* end = rec.data() + rec.size();
  for (auto& field : fields) {
    const void* hit = std::memchr(p, kFieldSep, static_cast<std::size_t>(end - p));
    if (!hit) return false;
    const char* sep = static_cast<const char*>(hit);
    field = std::string_view(p, static_cast<std::size_t>(sep - p));
    p = sep + 1;
  }
  const std::string_view hash = fields[0];
  if (!is_hex_id(hash)) return false;

  Commit& c = out.emplace_back();
  c.hash.assign(hash);
  std::string_view parents = fields[1];
  while (true) {
    while (!parents.empty() && is_space(parents.front())) parents.remove_prefix(1);
    if (parents.empty()) break;
    std::size_t n = 0;
    while (n < parents.size() && !is_space(parents[n])) ++n;
    c.parents.emplace_back(utf8::lossy(parents.substr(0, n)));
    parents.remove_prefix(n);
  }
  c.author_name = utf8::lossy(fields[2]);
  c.author_email = utf8::lossy(fields[3]);
  c.author_time = parse_time(fields[4]);
  c.commit_time = parse_time(fields[5]);
  c.subject = utf8::lossy(std::string_view(p, static_cast<std::size_t>(end - p)));
  return true;
}

}  // namespace

void LogParser::feed(std::string_view chunk, std::vector<Commit>& out) {
  // An unfinished record from an earlier chunk: complete it from this chunk's first bytes.
  if (!buffer_.empty()) {
    const void* hit = std::memchr(chunk.data(), kRecordSep, chunk.size());
    if (!hit) {
      buffer_.append(chunk);
      scan_ = buffer_.size();
      return;
    }
    const std::size_t len = static_cast<std::size_t>(static_cast<const char*>(hit) - chunk.data());
    buffer_.append(chunk.substr(0, len));
    parse_record(buffer_, out);
    buffer_.clear();
    scan_ = 0;
    chunk.remove_prefix(len + 1);
  }
  // Whole records are parsed straight from the chunk; only the unfinished tail is copied.
  while (!chunk.empty()) {
    const void* hit = std::memchr(chunk.data(), kRecordSep, chunk.size());
    if (!hit) {
      // Leading white space (git's newline after a separator) never starts a record by itself.
      std::size_t skip = 0;
      while (skip < chunk.size() && is_space(chunk[skip])) ++skip;
      chunk.remove_prefix(skip);
      buffer_.assign(chunk);
      scan_ = buffer_.size();
      return;
    }
    const std::size_t len = static_cast<std::size_t>(static_cast<const char*>(hit) - chunk.data());
    parse_record(chunk.substr(0, len), out);
    chunk.remove_prefix(len + 1);
  }
}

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
  std::vector<std::string> args = {"log", std::string(kFormat), "--date-order"};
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
  args.emplace_back("--");
  return args;
}

std::vector<std::string> tips_except_head(const std::vector<std::string>& args, std::size_t end) {
  std::vector<std::string> kept;
  kept.reserve(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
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
  if (text.empty()) return std::nullopt;
  // Accumulate as a negative number so that the minimum value fits.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  if (value == kMin) return std::nullopt;
  return -value;
}

Result<StreamResult> stream(const GitRunner& runner, const fs::path& cwd,
                            const std::vector<std::string>& args, const BatchSink& sink,
                            std::stop_token cancel) {
  const auto start = Clock::now();
  RunWake wake(cancel, nullptr);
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
  auto on_chunk = [&](Child::Stream s, std::string_view chunk) {
    if (s == Child::Stream::err) {
      err_bytes.append(chunk);
      return;
    }
    batch.reserve(last_batch);
    parser.feed(chunk, batch);
    if (batch.empty()) return;
    last_batch = batch.size();
    result.sent_any = true;
    if (sink) sink(std::move(batch));
    batch = {};
  };

  const Child::Pump pumped = child.pump(on_chunk, wakes, std::nullopt, kReadSize);
  if (pumped == Child::Pump::woken) {
    child.kill_and_reap();
    return fail(cancelled_error());
  }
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
  if (first->sent_any) return fail(std::move(failure));

  // The log failed before printing anything: tell an unborn HEAD or an empty repository apart
  // from a real failure.
  auto head = runner.run(cwd, {"rev-parse", "-q", "--verify", "HEAD^{commit}"}, false, cancel);
  if (!head) return fail(std::move(head.error()));
  if (head->code != 1) return fail(std::move(failure));

  const std::size_t end = static_cast<std::size_t>(
      std::find(args.begin(), args.end(), "--") - args.begin());
  if (std::find(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(end), "HEAD") !=
      args.begin() + static_cast<std::ptrdiff_t>(end)) {
    const std::vector<std::string> without_head = tips_except_head(args, end);
    auto second = stream(runner, cwd, without_head, sink, cancel);
    if (!second) return fail(std::move(second.error()));
    if (second->code == 0) return {};
    if (second->sent_any) return fail(git_failed(without_head, second->code, second->err));
  }

  auto refs = runner.run_checked(cwd, {"for-each-ref", "--count=1", "--format=%(refname)"},
                                 false, cancel);
  if (!refs) return fail(std::move(refs.error()));
  if (trim(refs->out).empty()) return {};
  return fail(std::move(failure));
}

}  // namespace vyn::git::log
