/*
 * Records each git run into one of two fixed rings, reads or writes, after masking its arguments
 * and outputs and cutting outputs to kMaxOutputBytes at a character boundary; read runs keep only
 * their stderr. Ids come from one counter taken under the mutex, so they ascend within each ring
 * and across both, which lets query() bisect each ring and merge the two by id. Operation titles
 * live in a separate map and are attached to copies only at query time, so a title given after the
 * writes still shows.
 */
#include "core/git/command_log.h"

#include <algorithm>
#include <limits>

#include "core/json_util.h"
#include "core/mask.h"
#include "core/utf8.h"

namespace vyn::git {
namespace {

// Masking comes before cutting so that a credential straddling the limit is never half kept.
std::string mask_and_cut(std::string_view text) {
  std::string s = mask::mask_text_owned(text);
  if (s.size() > CommandLog::kMaxOutputBytes) {
    s.resize(utf8::floor_char_boundary(s, CommandLog::kMaxOutputBytes));
  }
  return s;
}

}  // namespace

nlohmann::json CommandRecord::serialize() const {
  nlohmann::json j = nlohmann::json::object();
  j["id"] = id;
  j["kind"] = kind == CommandKind::write ? "write" : "read";
  j["cwd"] = cwd;
  j["args"] = args;
  j["startedAtMs"] = started_at_ms;
  j["durationMs"] = duration_ms;
  j["exitCode"] = exit_code;
  j["stdout"] = out;
  j["stderr"] = err;
  j["repoId"] = or_null(repo_id);
  j["opId"] = or_null(op_id);
  j["opTitle"] = or_null(op_title);
  return j;
}

nlohmann::json command_records_to_value(const std::vector<CommandRecord>& records) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& r : records) out.push_back(r.serialize());
  return out;
}

void CommandLog::Ring::push(CommandRecord record) {
  // When the ring is full, slot head_ holds the oldest record, so it is overwritten and head_
  // advances; e.g. with head_ 3 the record lands in slot 3, head_ becomes 4, and at(0) is now the
  // next-oldest.
  if (size_ == kRingCapacity) {
    slots_[head_] = std::move(record);
    head_ = (head_ + 1) % kRingCapacity;
  } else {
    slots_[(head_ + size_) % kRingCapacity] = std::move(record);
    ++size_;
  }
}

CommandLog::CommandLog() = default;

void CommandLog::push(std::optional<std::uint64_t> op_id, std::optional<std::uint32_t> repo_id,
                      bool write, std::string_view cwd, std::span<const std::string> args,
                      std::chrono::steady_clock::time_point start, std::int32_t exit_code,
                      std::string_view out, std::string_view err) {
  using namespace std::chrono;
  const auto mono_now = steady_clock::now();
  std::uint32_t duration = 0;
  // A start later than now gives duration 0 rather than a negative count; a longer run is clamped
  // to the uint32 range.
  if (start <= mono_now) {
    const auto ms = duration_cast<milliseconds>(mono_now - start).count();
    duration = static_cast<std::uint32_t>(
        std::min<std::int64_t>(ms, std::numeric_limits<std::uint32_t>::max()));
  }
  const auto wall = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const std::int64_t wall_ms = std::max<std::int64_t>(0, wall);

  CommandRecord record;
  record.kind = write ? CommandKind::write : CommandKind::read;
  record.cwd = utf8::lossy(cwd);
  // The start is computed back from the wall clock at finish, e.g. wall 10,000 ms and duration 250
  // give 9,750.
  record.started_at_ms = wall_ms - duration;
  record.duration_ms = duration;
  record.exit_code = exit_code;
  // Read runs never store stdout; for writes stdout is made valid UTF-8 before masking, while
  // stderr is passed to masking without that step.
  if (write) record.out = mask_and_cut(utf8::lossy(out));
  record.err = mask_and_cut(err);
  record.args.reserve(args.size());
  for (const auto& a : args) record.args.push_back(mask::mask_text_owned(a));
  record.repo_id = repo_id;
  record.op_id = op_id;

  // Every costly step happens before the lock; only the id and the push hold it, so ids enter each
  // ring in ascending order.
  std::lock_guard lock(mutex_);
  record.id = next_id_++;
  (write ? writes_ : reads_).push(std::move(record));
}

void CommandLog::collect(const Ring& ring, const Query& q, std::vector<CommandRecord>& out) const {
  // Ids ascend within a ring, so the first newer record is found by bisection.
  std::size_t lo = 0, hi = ring.size();
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    // Ends with lo at the first record whose id exceeds since_id; since_id 0 takes the whole ring,
    // and a since_id at or past the newest takes nothing.
    if (ring.at(mid).id <= q.since_id) lo = mid + 1; else hi = mid;
  }
  for (std::size_t i = lo; i < ring.size(); ++i) {
    const CommandRecord& r = ring.at(i);
    if (q.repo_id && r.repo_id != q.repo_id) continue;
    CommandRecord copy = r;
    if (copy.op_id) {
      if (auto it = titles_.find(*copy.op_id); it != titles_.end()) copy.op_title = it->second;
    }
    out.push_back(std::move(copy));
  }
}

std::vector<CommandRecord> CommandLog::query(const Query& q) const {
  std::lock_guard lock(mutex_);
  std::vector<CommandRecord> writes;
  collect(writes_, q, writes);
  // writes_only skips the read ring and the merge entirely.
  if (q.writes_only) return writes;
  std::vector<CommandRecord> reads;
  collect(reads_, q, reads);
  std::vector<CommandRecord> merged;
  merged.reserve(writes.size() + reads.size());
  // Both lists are already sorted by id and ids are unique, so the merge yields one id-ordered
  // list with no ties.
  std::merge(std::make_move_iterator(writes.begin()), std::make_move_iterator(writes.end()),
             std::make_move_iterator(reads.begin()), std::make_move_iterator(reads.end()),
             std::back_inserter(merged),
             [](const CommandRecord& a, const CommandRecord& b) { return a.id < b.id; });
  return merged;
}

void CommandLog::name_op(std::uint64_t op_id, std::string title) {
  std::lock_guard lock(mutex_);
  titles_[op_id] = std::move(title);
  while (titles_.size() > kMaxTitles) titles_.erase(titles_.begin());
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> CommandLog::op_writes(
    std::uint64_t op_id) const {
  std::lock_guard lock(mutex_);
  std::optional<std::uint64_t> first, last;
  // Scans oldest to newest for the first match, then newest to oldest for the last; writes the
  // ring has overwritten are not counted.
  for (std::size_t i = 0; i < writes_.size(); ++i) {
    if (writes_.at(i).op_id == op_id) {
      first = writes_.at(i).id;
      break;
    }
  }
  if (!first) return std::nullopt;
  for (std::size_t i = writes_.size(); i-- > 0;) {
    if (writes_.at(i).op_id == op_id) {
      last = writes_.at(i).id;
      break;
    }
  }
  return std::make_pair(*first, *last);
}

}  // namespace vyn::git
