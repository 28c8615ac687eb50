// live_stream REPO [CHANGES] [INTERVAL_MS]: how far an open repository lags behind a steady
// stream of outside changes. Makes a scratch clone of REPO (objects hard-linked; the original is
// never written), opens it with its watchers, waits for the load, then:
//   reloadMs   an isolated commit, from its process's end to the first snapshot showing it
//              (a whole reload of the history; median of three, with quiet in between)
//   gitLogMs   the model's history read alone (fastest of three)
// and makes CHANGES changes (default 60), one every INTERVAL_MS (default 1000), cycling through
// a commit, a branch created at HEAD, a new untracked file, a checkout of the other branch and
// the deletion of a branch made three cycles earlier. Each change is timed from its process's
// end to the first "repo-changed" that shows it (a commit as HEAD or in the rows, since a
// checkout may move HEAD away before the reload that brings it ends): byKind {p50, max}, all
// {p50, p90, max}, and
// maxOverReload (all.max / reloadMs; the goal is at most 2). Once the stream stops, the state
// must match git by itself: finalMatches (head, branches, and every row against git's log),
// settleMs (from the last change to that match).
// Memory (memoryMb): the process's resident set once the first load has settled (afterLoad),
// then as each hundredth change, the middle change and the last change is made (at: {change
// number: MB}, a load may be under way), and once the stream has settled (settled); the goals are
// overLoad (the last over afterLoad) at most 2 and secondHalfGrowth (the last over the middle,
// less one) at most 0.1. malloc's own view beside each: arenas (one per thread that allocated)
// and freeMb, what the allocator holds free without giving it back.
// Prints one JSON line; on failure the error's JSON form, exit 1.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <malloc.h>
#include <unistd.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/git/command_log.h"
#include "core/git/log.h"
#include "core/git/runner.h"
#include "core/repo/manager.h"

#include "bench/bench_support.h"
#include "bench/dev_server_process.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace git = vyn::git;
namespace repo = vyn::repo;
using vyn::bench::failed;
using vyn::bench::TimedSink;

constexpr auto kWait = std::chrono::seconds(300);

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::round(std::chrono::duration<double, std::milli>(to - from).count() * 10) / 10;
}

using Pred = std::function<bool(const nlohmann::json&)>;

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

bool has_branch(const nlohmann::json& p, const std::string& name) {
  for (const auto& b : p["branches"]) {
    if (b == name) return true;
  }
  return false;
}

// The resident set and malloc's arenas and free bytes, from malloc_info's closing totals.
nlohmann::json memory_now() {
  char* text = nullptr;
  std::size_t size = 0;
  long arenas = 0, free_bytes = 0;
  if (FILE* out = ::open_memstream(&text, &size)) {
    ::malloc_info(0, out);
    std::fclose(out);
    const std::string info(text, size);
    std::free(text);
    for (std::size_t at = 0; (at = info.find("<heap nr=", at)) != std::string::npos; ++at) ++arenas;
    // After the last heap come the totals of every arena: free chunks in fast bins and the rest.
    const std::size_t totals = info.rfind("</heap>");
    for (const char* type : {"<total type=\"fast\"", "<total type=\"rest\""}) {
      const std::size_t at = info.find(type, totals == std::string::npos ? 0 : totals);
      if (at == std::string::npos) continue;
      const std::size_t sz = info.find("size=\"", at);
      if (sz != std::string::npos) free_bytes += std::strtol(info.c_str() + sz + 6, nullptr, 10);
    }
  }
  const double rss_mb = std::round(static_cast<double>(vyn::bench::status_kb(::getpid())) / 102.4) / 10;
  return {{"rssMb", rss_mb},
          {"arenas", arenas},
          {"freeMb", std::round(static_cast<double>(free_bytes) / 104857.6) / 10}};
}

// Keeps only what the changes are recognised by: a whole snapshot per event would make the
// benchmark's own memory grow with the stream it measures.
class TrimmedSink : public vyn::EventSink {
 public:
  explicit TrimmedSink(std::shared_ptr<TimedSink> to) : to_(std::move(to)) {}
  void emit(std::string_view name, nlohmann::json payload) override {
    nlohmann::json kept = nlohmann::json::object();
    for (const char* key : {"head", "branches", "status", "totalRows"}) {
      if (payload.contains(key)) kept[key] = std::move(payload[key]);
    }
    to_->emit(name, std::move(kept));
  }

 private:
  std::shared_ptr<TimedSink> to_;
};

double percentile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size()))) - 1;
  return values[std::min(at, values.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::cerr << "usage: live_stream REPO [CHANGES] [INTERVAL_MS]\n";
    return 2;
  }
  const fs::path original = fs::absolute(argv[1]);
  const int changes = argc > 2 ? std::atoi(argv[2]) : 60;
  const auto interval = std::chrono::milliseconds(argc > 3 ? std::atoi(argv[3]) : 1000);

  std::string pattern = (fs::temp_directory_path() / "vyn-live-stream-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return failed("mkdtemp failed");
  struct Cleanup {
    fs::path root;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(root, ec);
    }
  } cleanup{pattern};
  const fs::path scratch = fs::path(pattern) / "repo";

  git::GitRunner tools{git::CommandLog::create()};
  auto run = [&](const std::vector<std::string>& args) -> vyn::Result<std::string> {
    std::vector<std::string> full = {"-c", "user.name=Bench", "-c", "user.email=b@bench"};
    full.insert(full.end(), args.begin(), args.end());
    auto out = tools.run_checked(scratch, full, true);
    if (!out) return vyn::fail(out.error());
    return trimmed(out->out);
  };
  if (auto cloned = tools.run_checked(fs::path(pattern), {"clone", "-q", "--local",
                                                          original.string(), scratch.string()},
                                      true);
      !cloned) {
    return failed(cloned.error());
  }
  auto start_branch = run({"symbolic-ref", "--short", "HEAD"});
  if (!start_branch) return failed(start_branch.error());
  if (auto made = run({"branch", "bench-side"}); !made) return failed(made.error());

  auto sink = std::make_shared<TimedSink>("repo-changed");
  auto manager = repo::RepoManager::create(git::GitRunner(git::CommandLog::create()),
                                           std::make_shared<TrimmedSink>(sink));
  auto opened = manager->open(scratch.string(), /*adopt=*/true, /*exact=*/true);
  if (!opened) return failed(opened.error());
  const std::uint32_t id = opened->snapshot.repo_id;
  auto found = manager->get(id);
  if (!found) return failed(found.error());
  const std::shared_ptr<repo::Repo> r = *found;
  auto settled = [&] {
    r->load_id.wait_until([](const auto& v) { return !v.has_value(); }, Clock::now() + kWait, {});
    return manager->wait_idle(kWait);
  };
  if (!settled()) return failed("the open never settled");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  if (!settled()) return failed("the open never settled");

  nlohmann::json line = nlohmann::json::object();
  nlohmann::json memory = {{"afterLoad", memory_now()}, {"at", nlohmann::json::object()}};

  // One reload: an isolated commit, with nothing else going on.
  std::vector<double> reloads;
  for (int round = 0; round < 3; ++round) {
    const std::size_t from = sink->count();
    auto done = run({"commit", "-q", "--allow-empty", "-m", "isolated"});
    if (!done) return failed(done.error());
    const auto committed = Clock::now();
    auto head = run({"rev-parse", "HEAD"});
    if (!head) return failed(head.error());
    const std::string hash = *head;
    auto seen = sink->wait_for(from, kWait, [&](const std::string&, const nlohmann::json& p) {
      return p["head"]["hash"] == hash;
    });
    if (!seen) return failed("an isolated commit never showed");
    reloads.push_back(ms_between(committed, *seen));
    if (!settled()) return failed("the reload never settled");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    if (!settled()) return failed("the reload never settled");
  }
  const double reload_ms = percentile(reloads, 0.5);

  double git_log = 1e300;
  const auto log_args = r->read_slot([](const repo::Slot& slot) { return slot.state.log_args(); });
  for (int round = 0; round < 3; ++round) {
    const auto start = Clock::now();
    auto read = git::log::read(tools, scratch, log_args, [](auto&&) {});
    if (!read) return failed(read.error());
    git_log = std::min(git_log, ms_between(start, Clock::now()));
  }

  // The commits in the history before the stream: a commit of the stream shows once the rows
  // hold it, whether or not HEAD is still on it by then (a checkout may follow it at once).
  std::uint32_t commits_before = 0;
  {
    if (!settled()) return failed("the reloads never settled");
    const repo::Snapshot now = r->locked_snapshot();
    commits_before = now.total_rows;
    auto first = manager->rows(id, now.generation, 0, 1);
    if (first && !first->rows.empty() && first->rows[0].hash == repo::kUncommittedHash) --commits_before;
  }
  std::uint32_t stream_commits = 0;

  // The stream.
  struct Change {
    std::string kind;
    Clock::time_point at;
    std::size_t from;
    Pred shows;
  };
  std::vector<Change> made;
  std::vector<std::string> created;
  std::string checked_out = *start_branch;
  int untracked = 0;
  auto next_due = Clock::now();
  for (int i = 0; i < changes; ++i) {
    if (i > 0 && (i % 100 == 0 || i == changes / 2)) memory["at"][std::to_string(i)] = memory_now();
    std::this_thread::sleep_until(next_due);
    next_due += interval;
    const std::size_t from = sink->count();
    Change change{"", {}, from, {}};
    switch (i % 5) {
      case 0: {
        auto done = run({"commit", "-q", "--allow-empty", "-m", "stream " + std::to_string(i)});
        if (!done) return failed(done.error());
        change.at = Clock::now();
        auto head = run({"rev-parse", "HEAD"});
        if (!head) return failed(head.error());
        change.kind = "commit";
        // Shown as HEAD, or among the rows: less one, which may be the uncommitted changes.
        change.shows = [hash = *head, rows = commits_before + ++stream_commits + 1](const auto& p) {
          return p["head"]["hash"] == hash ||
                 (p.contains("totalRows") && p["totalRows"].template get<std::uint32_t>() >= rows);
        };
        break;
      }
      case 1: {
        const std::string name = "bench-stream-" + std::to_string(i);
        if (auto done = run({"branch", name}); !done) return failed(done.error());
        change.at = Clock::now();
        created.push_back(name);
        change.kind = "branchCreated";
        change.shows = [name](const auto& p) { return has_branch(p, name); };
        break;
      }
      case 2: {
        ++untracked;
        std::ofstream(scratch / ("bench-stream-" + std::to_string(i) + ".txt")) << i << '\n';
        change.at = Clock::now();
        change.kind = "edit";
        change.shows = [n = untracked](const auto& p) {
          return p["status"]["untracked"].template get<int>() >= n;
        };
        break;
      }
      case 3: {
        checked_out = checked_out == "bench-side" ? *start_branch : "bench-side";
        if (auto done = run({"checkout", "-q", checked_out}); !done) return failed(done.error());
        change.at = Clock::now();
        auto head = run({"rev-parse", "HEAD"});
        if (!head) return failed(head.error());
        change.kind = "checkout";
        change.shows = [name = checked_out, hash = *head](const auto& p) {
          return p["head"]["branch"] == name && p["head"]["hash"] == hash;
        };
        break;
      }
      default: {
        if (created.size() < 4) continue;
        const std::string name = created[created.size() - 4];
        if (auto done = run({"branch", "-D", name}); !done) return failed(done.error());
        change.at = Clock::now();
        change.kind = "branchDeleted";
        change.shows = [name](const auto& p) { return !has_branch(p, name); };
        break;
      }
    }
    made.push_back(std::move(change));
  }
  memory["at"][std::to_string(changes)] = memory_now();
  const auto last_change = made.empty() ? Clock::now() : made.back().at;

  // The state matches git by itself once the stream stops.
  auto head = run({"rev-parse", "HEAD"});
  if (!head) return failed(head.error());
  auto refs = run({"for-each-ref", "--format=%(refname:short)", "refs/heads"});
  if (!refs) return failed(refs.error());
  std::vector<std::string> branches;
  for (std::size_t at = 0; at < refs->size();) {
    const std::size_t nl = refs->find('\n', at);
    branches.push_back(refs->substr(at, nl == std::string::npos ? std::string::npos : nl - at));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  std::sort(branches.begin(), branches.end());
  std::optional<Clock::time_point> matched;
  for (const auto deadline = Clock::now() + kWait; Clock::now() < deadline;) {
    const repo::Snapshot s = r->locked_snapshot();
    if (s.head.hash == *head && s.head.branch == checked_out && s.branches == branches &&
        !s.loading) {
      matched = Clock::now();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  bool final_matches = false;
  if (matched && settled()) {
    const auto args = r->read_slot([](const repo::Slot& slot) { return slot.state.log_args(); });
    std::vector<std::string> want;
    auto read = git::log::read(tools, scratch, args, [&](std::vector<git::log::Commit>&& page) {
      for (auto& c : page) want.push_back(std::move(c.hash));
    });
    const repo::Snapshot now = r->locked_snapshot();
    std::vector<std::string> have;
    for (std::uint32_t start = 0; start < now.total_rows; start += repo::kMaxRowsPerPage) {
      auto page = manager->rows(id, now.generation, start, repo::kMaxRowsPerPage);
      if (!page) break;
      for (const auto& row : page->rows) {
        if (row.hash != repo::kUncommittedHash) have.push_back(row.hash);
      }
    }
    final_matches = read && have == want && now.head.hash == *head;
  }

  memory["settled"] = memory_now();
  if (changes >= 2) {
    const double load_mb = memory["afterLoad"]["rssMb"].get<double>();
    const double middle = memory["at"][std::to_string(changes / 2)]["rssMb"].get<double>();
    const double last = memory["at"][std::to_string(changes)]["rssMb"].get<double>();
    memory["overLoad"] = std::round(last / load_mb * 100) / 100;
    memory["secondHalfGrowth"] = std::round((last / middle - 1) * 1000) / 1000;
  }

  std::map<std::string, std::vector<double>> by_kind;
  std::vector<double> all;
  int missed = 0;
  for (const auto& change : made) {
    auto seen = sink->first(change.from, [&](const std::string&, const nlohmann::json& p) {
      return change.shows(p);
    });
    if (!seen) {
      ++missed;
      continue;
    }
    const double ms = std::max(0.0, ms_between(change.at, *seen));
    by_kind[change.kind].push_back(ms);
    all.push_back(ms);
  }
  nlohmann::json kinds = nlohmann::json::object();
  for (const auto& [kind, values] : by_kind) {
    kinds[kind] = {{"p50", percentile(values, 0.5)}, {"max", percentile(values, 1.0)},
                   {"n", values.size()}};
  }
  line["reloadMs"] = reload_ms;
  line["reloadsMs"] = reloads;
  line["gitLogMs"] = git_log;
  line["changes"] = made.size();
  line["intervalMs"] = interval.count();
  line["byKind"] = kinds;
  line["all"] = {{"p50", percentile(all, 0.5)},
                 {"p90", percentile(all, 0.9)},
                 {"max", percentile(all, 1.0)}};
  line["maxOverReload"] = reload_ms > 0 ? std::round(percentile(all, 1.0) / reload_ms * 100) / 100 : 0;
  line["missed"] = missed;
  line["finalMatches"] = final_matches;
  line["settleMs"] = matched ? ms_between(last_change, *matched) : -1;
  line["memoryMb"] = memory;
  std::cout << line.dump() << '\n';
  manager->close(id);
  manager->wait_idle(kWait);
  return final_matches ? 0 : 1;
}
