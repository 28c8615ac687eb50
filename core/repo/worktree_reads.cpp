/*
 * Keeps each worktree's extras current: an unpushed commit count and, for worktrees other than the
 * active one, a status summary. worktree_read decides under the slot's write lock which worktrees
 * need a count-only or a full read. request_worktree_read folds the requests for one path into a
 * single running task. Each pass reads the slot under its read lock, runs git outside it under a
 * permit and the read time limit, then stores under the write lock. A count is reused while the
 * branch, its tip and the hash of the remote branches match what it was counted against.
 */
#include "core/repo/worktree_reads.h"

#include <algorithm>
#include <bit>
#include <fstream>
#include <sstream>

#include "core/git/status_summary.h"
#include "core/repo/manager.h"
#include "core/repo/paths.h"
#include "core/repo/time_limit.h"
#include "core/repo/view_rules.h"
#include "core/text.h"
#include "core/utf8.h"

namespace vyn::repo {
namespace {

using Clock = std::chrono::steady_clock;

// SipHash-1-3 with both keys zero.
class SipHasher13 {
 public:
  void write(std::string_view bytes) {
    for (const char c : bytes) write_byte(static_cast<std::uint8_t>(c));
  }
  void write_byte(std::uint8_t byte) {
    // Bytes are packed little-endian into the tail word, and every eighth byte compresses a full
    // word.
    tail_ |= std::uint64_t{byte} << (8 * (length_ % 8));
    ++length_;
    if (length_ % 8 == 0) {
      compress(tail_);
      tail_ = 0;
    }
  }
  std::uint64_t finish() {
    // The top byte carries the total length mod 256 and the low bytes the leftover tail. For
    // example, 3 bytes written leave them in the low 3 bytes, with 3 in the top byte.
    const std::uint64_t last = ((length_ & 0xff) << 56) | tail_;
    compress(last);
    v2_ ^= 0xff;
    round();
    round();
    round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  void compress(std::uint64_t m) {
    v3_ ^= m;
    round();
    v0_ ^= m;
  }
  // One SipRound of add, rotate and xor over the four state words.
  void round() {
    v0_ += v1_;
    v1_ = std::rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = std::rotl(v0_, 32);
    v2_ += v3_;
    v3_ = std::rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = std::rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = std::rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = std::rotl(v2_, 32);
  }

  std::uint64_t v0_ = 0x736f6d6570736575ULL;
  std::uint64_t v1_ = 0x646f72616e646f6dULL;
  std::uint64_t v2_ = 0x6c7967656e657261ULL;
  std::uint64_t v3_ = 0x7465646279746573ULL;
  std::uint64_t tail_ = 0;
  std::uint64_t length_ = 0;
};

// An unsigned 32-bit decimal, one leading "+" allowed.
std::optional<std::uint32_t> parse_count(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after every digit, so the 64-bit value never overflows. For example, "+42" gives 42
    // and "4294967296" gives nothing.
    if (value > 0xffffffffULL) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// The commit the branch points at; none for a detached worktree or a branch not among the refs.
std::optional<std::string> branch_tip(const std::vector<git::refs::RefRecord>& refs,
                                      const std::optional<std::string>& branch) {
  if (!branch) return std::nullopt;
  const auto* ref = state::find_ref(refs, *branch, git::refs::RefKind::branch);
  if (ref == nullptr) return std::nullopt;
  return ref->commit;
}

// Held while a read waits on git; given back on every way out.
class Permit {
 public:
  // Blocks until the manager's semaphore has a permit free.
  explicit Permit(std::counting_semaphore<>& permits) : permits_(permits) { permits_.acquire(); }
  ~Permit() { permits_.release(); }
  Permit(const Permit&) = delete;
  Permit& operator=(const Permit&) = delete;

 private:
  std::counting_semaphore<>& permits_;
};

// What a pass learns, to be stored in the worktree's extra.
struct PassResult {
  std::optional<std::string> branch;
  std::optional<std::string> tip;
  // The remotes_key of the refs at read time, stored with the count so a later pass can tell
  // whether it is still valid.
  std::uint64_t key = 0;
  std::optional<std::uint32_t> unpushed;
  std::optional<git::status::SummaryAndKind> status;
};

PassResult read_pass(RepoManager& manager, Repo& repo, const std::string& path,
                     std::uint8_t mode) {
  PassResult out;
  std::optional<std::uint32_t> cached;
  // All inputs are taken under the read lock, and git runs only after it is released.
  repo.read_slot([&](const Slot& slot) {
    const RepoFacts& facts = slot.newest_facts();
    for (const auto& entry : facts.worktrees) {
      if (entry.path == path) {
        out.branch = entry.branch;
        break;
      }
    }
    out.tip = branch_tip(facts.refs, out.branch);
    out.key = remotes_key(facts.refs);
    if (auto it = slot.extras.find(path); it != slot.extras.end()) {
      const WorktreeExtra& extra = it->second;
      if (extra.counted_branch && *extra.counted_branch == out.branch &&
          extra.counted_tip == out.tip && extra.counted_key == out.key && extra.unpushed) {
        cached = extra.unpushed;
      }
    }
  });

  const auto limit = manager.limits().read;
  if (cached) {
    out.unpushed = cached;
  } else if (out.branch) {
    auto counted = run_limited(limit, [&](std::stop_token st) {
      return repo.runner.run_checked(repo.root_path, unpushed_args(*out.branch), false, st);
    });
    if (counted.value) {
      out.unpushed = parse_count(text::trim(utf8::lossy(counted.value->out)));
    }
  }
  // The status is read only in a full read and only when the folder still exists; each git run
  // gets its own time limit.
  if (mode == kFullRead && is_directory(path)) {
    auto read = run_limited(limit, [&](std::stop_token st) {
      return git::status::read_summary(repo.runner, path, st);
    });
    if (read.value) out.status = std::move(*read.value);
  }
  return out;
}

void store_pass(RepoManager& manager, Repo& repo, const std::string& path, PassResult pass) {
  std::optional<std::pair<Snapshot, std::uint64_t>> to_publish;
  repo.write_slot([&](Slot& slot) {
    if (slot.closed) return;
    WorktreeExtra& extra = slot.extras[path];
    const WorktreeExtra before = extra;
    // The counted_* fields are always recorded so the next read_pass can reuse the count.
    extra.counted_branch.emplace(pass.branch);
    extra.counted_tip = pass.tip;
    extra.counted_key = pass.key;
    extra.unpushed = pass.unpushed;
    if (pass.status) {
      extra.status = std::move(pass.status->summary);
      extra.in_progress = pass.status->in_progress;
      // The branch is recorded together with a status, and worktree_read compares it to ask for a
      // full read after a branch change.
      extra.branch.emplace(pass.branch);
    }
    // Only a change in status, operation in progress or count publishes; a change in the counted_*
    // fields alone does not.
    if (extra.status == before.status && extra.in_progress == before.in_progress &&
        extra.unpushed == before.unpushed) {
      return;
    }
    ++slot.seq;
    // The snapshot is taken under the write lock and published after it is released.
    to_publish.emplace(slot.snapshot(repo.identity(), repo.is_loading().has_value()), slot.seq);
  });
  if (to_publish) repo.publish(*manager.sink(), to_publish->first, to_publish->second);
}

}  // namespace

std::uint64_t remotes_key(const std::vector<git::refs::RefRecord>& refs) {
  SipHasher13 hasher;
  for (const auto& ref : refs) {
    if (ref.kind != git::refs::RefKind::remote_branch) continue;
    hasher.write(ref.name);
    // Each field ends in a 0xff byte, so field boundaries are part of the hashed bytes. Adding,
    // removing or moving any remote branch changes the key.
    hasher.write_byte(0xff);
    hasher.write(ref.commit);
    hasher.write_byte(0xff);
  }
  return hasher.finish();
}

std::vector<std::string> unpushed_args(const std::string& branch) {
  // Counts the commits of the local branch that no remote-tracking ref reaches; the final "--"
  // keeps the branch name from being read as a path.
  return {"rev-list", "--count", "refs/heads/" + branch, "--not", "--remotes", "--"};
}

std::vector<std::string> RepoManager::named_worktrees(const Repo& repo,
                                                      const GitDirChange& change) const {
  std::vector<std::string> out;
  // A change of the main git folder stands for the main worktree.
  if (change.change) out.push_back(path_string(repo.root_path));
  for (const std::string& name : change.names) {
    std::ifstream in(std::filesystem::path(repo.common_dir) / "worktrees" / name / "gitdir",
                     std::ios::binary);
    if (!in) continue;
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) continue;
    std::string text = utf8::lossy(content.str());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // The file names the linked worktree's ".git" file; the worktree is its folder.
    const std::filesystem::path parent = std::filesystem::path(text).parent_path();
    // The file is skipped when it is unreadable, empty, or has no separate folder above it. For
    // example, "/src/wt/.git" gives "/src/wt".
    if (text.empty() || parent.empty() || parent == std::filesystem::path(text)) continue;
    out.push_back(path_string(repo::canonical(parent)));
  }
  return out;
}

void worktree_read(const std::shared_ptr<RepoManager>& manager,
                   const std::shared_ptr<Repo>& repo, const GitDirChange& change,
                   std::uint8_t mode) {
  const std::vector<std::string> names = manager->named_worktrees(*repo, change);
  const auto throttle = manager->limits().focus_reread;
  std::vector<std::pair<std::string, std::uint8_t>> asks;
  repo->write_slot([&](Slot& slot) {
    if (slot.closed) return;
    const RepoFacts& facts = slot.newest_facts();
    const std::uint64_t key = remotes_key(facts.refs);
    const auto worktrees = facts.worktrees;
    // Extras of worktrees no longer listed in the facts are dropped first.
    std::erase_if(slot.extras, [&](const auto& item) {
      return std::none_of(worktrees.begin(), worktrees.end(),
                          [&](const auto& entry) { return entry.path == item.first; });
    });
    const auto now = Clock::now();
    const std::string active = slot.active_worktree;
    for (const auto& entry : worktrees) {
      auto it = slot.extras.find(entry.path);
      const WorktreeExtra* extra = it == slot.extras.end() ? nullptr : &it->second;
      // A request stamp later than now does not count as recent.
      const bool recent = extra && extra->requested_at && *extra->requested_at <= now &&
                          now - *extra->requested_at < throttle;
      const auto count_stale = [&] {
        return !extra->counted_branch || *extra->counted_branch != entry.branch ||
               extra->counted_tip != branch_tip(facts.refs, entry.branch) ||
               extra->counted_key != key;
      };
      std::optional<std::uint8_t> ask;
      // These worktrees only ever get counts.
      if (entry.path == active || entry.prunable) {
        // The active worktree's status comes from the status reads; a prunable one has none.
        if (!extra || count_stale()) ask = kCountOnly;
      } else if (change.rescan && (mode == kCountOnly || !recent)) {
        ask = kFullRead;
      } else if (std::find(names.begin(), names.end(), entry.path) != names.end() || !extra ||
                 !extra->branch || *extra->branch != entry.branch) {
        ask = kFullRead;
      } else if (count_stale()) {
        ask = kCountOnly;
      }
      // Only full reads made in full mode are stamped, and only the stamp drives the throttle.
      if (ask == kFullRead && mode == kFullRead) slot.extras[entry.path].requested_at = now;
      if (ask) asks.emplace_back(entry.path, *ask);
    }
  });
  // Requests are made after the write lock is released, since they may spawn tasks.
  for (const auto& [path, ask] : asks) manager->request_worktree_read(repo, path, ask);
}

void spawn_worktree_reread(const std::shared_ptr<RepoManager>& manager,
                           const std::shared_ptr<Repo>& repo, GitDirChange change,
                           std::uint8_t mode) {
  manager->spawn_background([manager, repo, change = std::move(change), mode] {
    worktree_read(manager, repo, change, mode);
  });
}

void RepoManager::request_worktree_read(const std::shared_ptr<Repo>& repo,
                                        const std::string& path, std::uint8_t mode) {
  {
    std::lock_guard lock(repo->worktree_reads_mutex);
    auto it = repo->worktree_reads.find(path);
    if (it != repo->worktree_reads.end()) {
      // kReadRunning means a task is running with nothing queued. A new request then queues its
      // mode; a second one keeps the larger mode value.
      it->second = it->second == kReadRunning ? mode : std::max(it->second, mode);
      return;
    }
    repo->worktree_reads.emplace(path, kReadRunning);
  }
  auto self = shared_from_this();
  if (!spawn_background(
          [self, repo, path, mode] { worktree_status_task(self, repo, path, mode); })) {
    // Nothing will read: a later request must start a task again.
    std::lock_guard lock(repo->worktree_reads_mutex);
    repo->worktree_reads.erase(path);
  }
}

void worktree_status_task(const std::shared_ptr<RepoManager>& manager,
                          const std::shared_ptr<Repo>& repo, const std::string& path,
                          std::uint8_t mode) {
  for (;;) {
    // A closed repository still drains its queued requests, so that the path leaves the map.
    if (!repo->read_slot([](const Slot& slot) { return slot.closed; })) {
      try {
        PassResult pass;
        {
          // Given back before the store: a read waiting for the slot lock holds no permit.
          Permit permit(manager->read_permits);
          pass = read_pass(*manager, *repo, path, mode);
        }
        store_pass(*manager, *repo, path, std::move(pass));
      } catch (...) {
        // This pass's result is lost (the sink or memory failed), not the path's reads: the
        // path must leave the map, or it would never be read again.
      }
    }
    std::lock_guard lock(repo->worktree_reads_mutex);
    auto it = repo->worktree_reads.find(path);
    // A missing entry is treated like nothing queued.
    const std::uint8_t queued = it == repo->worktree_reads.end() ? kReadRunning : it->second;
    if (queued == kReadRunning) {
      if (it != repo->worktree_reads.end()) repo->worktree_reads.erase(it);
      return;
    }
    it->second = kReadRunning;
    // A queued request runs as one more pass in the mode it asked for.
    mode = queued;
  }
}

}  // namespace vyn::repo
