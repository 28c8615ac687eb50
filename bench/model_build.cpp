// Feeds the history model a synthetic history held in memory (no git): branches, merges,
// octopus merges, tags, remote branches and stashes, appended in batches the way the history
// loader appends git's output. Then pages through every row (with its JSON) and searches.
// Prints one JSON line: {"commits", "appendMs", "bytesPerCommit", "pageMs", "searchMs",
// "maxLane"}; details go to standard error.
//
// usage: model_build [commits] [seed]
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/repo/state.h"

#include "bench/bench_support.h"

namespace {

using vyn::git::log::Commit;
using Clock = std::chrono::steady_clock;
using vyn::bench::ms_since;

long resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

constexpr const char* kWords[] = {
    "fix",    "add",      "remove",  "refactor", "update",  "parser",  "login",   "cache",
    "driver", "memory",   "leak",    "in",       "the",     "for",     "when",    "test",
    "docs",   "build",    "release", "merge",    "branch",  "handle",  "empty",   "input",
    "crash",  "on",       "startup", "network",  "timeout", "config",  "option",  "support",
    "window", "renderer", "api",     "client",   "server",  "request", "invalid", "path",
    "unicode", "speed",   "slow",    "query"};

// About one subject in ten has a word outside ASCII.
constexpr const char* kOtherWords[] = {"naïve", "größe", "ошибка", "修复"};

// A history in git's row order (newest first), made one commit at a time. Open lines of
// history are the commits already named as parents and not yet emitted, like the lanes of
// the drawn graph; their number drifts around a target so the graph keeps a realistic width.
class HistoryGenerator {
 public:
  HistoryGenerator(std::size_t total, std::uint64_t seed) : total_(total), rng_(seed) {
    for (int i = 0; i < 3000; ++i) {
      authors_.push_back("Author Number" + std::to_string(i) + " " + word());
    }
    // Branch and tag tips appear at random rows; row 0 is HEAD's branch.
    tip_rows_.push_back(0);
    for (int i = 0; i < 1200; ++i) tip_rows_.push_back(1 + rng_() % (total_ / 2 + 1));
    std::sort(tip_rows_.begin(), tip_rows_.end());
    stash_rows_ = {5, 40, 300};
  }

  bool done() const { return emitted_ >= total_; }

  // The next batch of up to `n` commits.
  std::vector<Commit> batch(std::size_t n) {
    std::vector<Commit> out;
    out.reserve(n);
    while (out.size() < n && !done()) next(out);
    return out;
  }

  vyn::repo::RepoFacts facts() const { return facts_; }

  std::string new_hash() {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string h(40, '0');
    for (int i = 0; i < 40; i += 16) {
      std::uint64_t x = rng_();
      for (int k = 0; k < 16 && i + k < 40; ++k, x >>= 4) h[i + k] = kDigits[x & 0xF];
    }
    return h;
  }

  // The refs and stashes are known before the history is read, as with git.
  void plan_refs() {
    tip_hashes_.clear();
    for (std::size_t i = 0; i < tip_rows_.size(); ++i) {
      tip_hashes_.push_back(new_hash());
      const std::string& h = tip_hashes_.back();
      vyn::git::refs::RefRecord ref;
      ref.commit = h;
      if (i == 0) {
        ref.name = "main";
        facts_.head.branch = "main";
        facts_.head.hash = h;
        ref.upstream = "origin/main";
        facts_.refs.push_back(ref);
        ref.name = "origin/main";
        ref.kind = vyn::git::refs::RefKind::remote_branch;
        ref.upstream.reset();
      } else if (i % 3 == 0) {
        ref.name = "v" + std::to_string(i);
        ref.kind = vyn::git::refs::RefKind::tag;
      } else if (i % 3 == 1) {
        ref.name = "feature/" + word() + "-" + std::to_string(i);
      } else {
        ref.name = "origin/topic-" + std::to_string(i);
        ref.kind = vyn::git::refs::RefKind::remote_branch;
      }
      facts_.refs.push_back(ref);
    }
    facts_.remotes = {"origin"};
    vyn::git::worktrees::WorktreeEntry main;
    main.path = "/synthetic/repo";
    main.branch = "main";
    main.head = facts_.head.hash;
    main.is_main = true;
    facts_.worktrees = {main};
    facts_.status.changed = 3;
    for (std::size_t i = 0; i < stash_rows_.size(); ++i) {
      vyn::git::stash::StashEntry s;
      s.hash = new_hash();
      s.selector = "stash@{" + std::to_string(i) + "}";
      s.second_parent = new_hash();
      if (i == 0) s.third_parent = new_hash();
      s.author_name = authors_[0];
      s.author_email = "stash@example.com";
      s.subject = "WIP on main: " + word();
      facts_.stashes.push_back(s);
    }
  }

 private:
  std::string word() {
    if (rng_() % 64 == 0) return kOtherWords[rng_() % std::size(kOtherWords)];
    return kWords[rng_() % std::size(kWords)];
  }

  std::string subject() {
    std::string s = word();
    const int words = 3 + static_cast<int>(rng_() % 8);
    for (int i = 0; i < words; ++i) s += " " + word();
    return s;
  }

  Commit make(std::string hash) {
    Commit c;
    c.hash = std::move(hash);
    const std::string& author = authors_[rng_() % authors_.size()];
    c.author_name = author;
    c.author_email = author.substr(0, 12) + "@example.com";
    time_ -= static_cast<std::int64_t>(rng_() % 600);
    c.author_time = time_ - static_cast<std::int64_t>(rng_() % 3600);
    c.commit_time = time_;
    c.subject = subject();
    return c;
  }

  void next(std::vector<Commit>& out) {
    std::string hash;
    if (next_tip_ < tip_rows_.size() && tip_rows_[next_tip_] <= emitted_) {
      hash = tip_hashes_[next_tip_++];
      // A tip may already be an open line (a branch pointing into history): emit it there.
      auto open = std::find(open_.begin(), open_.end(), hash);
      if (open != open_.end()) open_.erase(open);
    } else if (!open_.empty()) {
      // git's date order mostly follows the newest lines; take one of the first few.
      std::size_t pick = std::min<std::size_t>(open_.size() - 1, rng_() % 3);
      hash = std::move(open_[pick]);
      open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(pick));
    } else {
      hash = new_hash();  // a new root line
    }
    Commit c = make(std::move(hash));

    const bool last = emitted_ + 1 >= total_;
    const std::size_t target = 24;
    const int roll = static_cast<int>(rng_() % 1000);
    std::size_t parents = last ? 0 : roll < 2 ? 0 : roll < 880 ? 1 : roll < 990 ? 2 : 3 + rng_() % 4;
    for (std::size_t p = 0; p < parents; ++p) {
      // Too many open lines: join an existing one; too few: open a new one.
      const bool join = !open_.empty() && (open_.size() > target ? rng_() % 4 != 0
                                                                 : rng_() % 6 == 0);
      if (join) {
        c.parents.push_back(open_[rng_() % open_.size()]);
      } else {
        c.parents.push_back(new_hash());
        open_.push_back(c.parents.back());
      }
    }
    out.push_back(std::move(c));
    ++emitted_;

    if (next_stash_ < stash_rows_.size() && stash_rows_[next_stash_] <= emitted_ &&
        !open_.empty() && !facts_.stashes.empty()) {
      emit_stash(out, facts_.stashes[next_stash_++]);
    }
  }

  // git lists a stash with its index and untracked-files commits; the model hides those.
  void emit_stash(std::vector<Commit>& out, vyn::git::stash::StashEntry& s) {
    s.first_parent = open_.front();
    s.commit_time = s.author_time = time_;
    Commit stash = make(s.hash);
    stash.author_name = s.author_name;
    stash.author_email = s.author_email;
    stash.subject = s.subject;
    stash.parents = {s.first_parent, *s.second_parent};
    if (s.third_parent) stash.parents.push_back(*s.third_parent);
    Commit index = make(*s.second_parent);
    index.parents = {s.first_parent};
    out.push_back(std::move(stash));
    out.push_back(std::move(index));
    if (s.third_parent) out.push_back(make(*s.third_parent));
  }

  std::size_t total_;
  std::mt19937_64 rng_;
  std::vector<std::string> authors_;
  std::vector<std::size_t> tip_rows_;
  std::vector<std::string> tip_hashes_;
  std::vector<std::size_t> stash_rows_;
  std::size_t next_tip_ = 0;
  std::size_t next_stash_ = 0;
  std::vector<std::string> open_;
  std::size_t emitted_ = 0;
  std::int64_t time_ = 1'900'000'000;
  vyn::repo::RepoFacts facts_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::size_t total = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
  const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;

  // The model is built from facts read before the history, as the loader does; the generator
  // only settles the stashes' base commits as it goes, so the facts come from a dry run of the
  // same seed.
  vyn::repo::RepoFacts facts;
  {
    HistoryGenerator dry(total, seed);
    dry.plan_refs();
    while (!dry.done()) dry.batch(4096);
    facts = dry.facts();
  }
  HistoryGenerator feed(total, seed);
  feed.plan_refs();

  malloc_trim(0);
  const long rss_before = resident_bytes();
  vyn::repo::RepoState state(facts, {}, 1);

  // A 64 KiB read of git's output holds about 400 records; the loader appends one batch each.
  double append_ms = 0;
  while (!feed.done()) {
    std::vector<Commit> batch = feed.batch(400);
    const auto start = Clock::now();
    state.append(std::move(batch));
    append_ms += ms_since(start);
  }
  malloc_trim(0);
  const long rss_after = resident_bytes();
  const std::size_t commits = state.commit_count();

  std::vector<double> page_ms;
  std::size_t json_bytes = 0;
  for (std::uint32_t start = 0; start < state.row_count(); start += vyn::repo::kMaxRowsPerPage) {
    const auto t = Clock::now();
    vyn::repo::RowsPage page{state.generation(), start,
                             state.rows(start, vyn::repo::kMaxRowsPerPage)};
    const std::string text = page.json_text();
    page_ms.push_back(ms_since(t));
    json_bytes += text.size();
  }
  double page_total = 0;
  for (double ms : page_ms) page_total += ms;
  std::vector<double> sorted = page_ms;
  std::sort(sorted.begin(), sorted.end());
  const double page_mean = page_ms.empty() ? 0 : page_total / static_cast<double>(page_ms.size());
  const double page_p99 = sorted.empty() ? 0 : sorted[sorted.size() * 99 / 100];

  double search_ms = 0;
  for (const char* query : {"Fix Login", "abcd", "GRÖSSE", "no such words at all"}) {
    const auto t = Clock::now();
    const auto found = state.search(query);
    const double ms = ms_since(t);
    std::fprintf(stderr, "search %-24s %8zu rows %8.1f ms\n", query, found.size(), ms);
    search_ms = std::max(search_ms, ms);
  }

  const double bytes_per_commit =
      commits == 0 ? 0 : static_cast<double>(rss_after - rss_before) / static_cast<double>(commits);
  std::fprintf(stderr,
               "rows %u, model accounting %.1f bytes/commit, pages %zu (p99 %.2f ms, max %.2f ms), "
               "JSON %.1f bytes/row\n",
               state.row_count(),
               commits == 0 ? 0 : static_cast<double>(state.memory_bytes()) / commits,
               page_ms.size(), page_p99, sorted.empty() ? 0 : sorted.back(),
               state.row_count() == 0 ? 0 : static_cast<double>(json_bytes) / state.row_count());

  nlohmann::json line = {{"commits", commits},
                         {"appendMs", std::round(append_ms * 10) / 10},
                         {"bytesPerCommit", std::round(bytes_per_commit * 10) / 10},
                         {"pageMs", std::round(page_mean * 1000) / 1000},
                         {"searchMs", std::round(search_ms * 10) / 10},
                         {"maxLane", state.max_lane()}};
  std::printf("%s\n", line.dump().c_str());
  return 0;
}
