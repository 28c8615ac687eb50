// commit_big_file [--mb N] [--rounds N] [--dir FOLDER]
//
// Commits one new file of N MiB (default 200) the way the commit operation does, and the same
// file with `git add` and `git commit` alone, side by side in the same run: each round makes two
// fresh repositories under FOLDER (default the temporary folder) holding the same file, and
// times both; which goes first alternates between rounds, so that a busy machine burdens both
// alike. Prints one JSON line per round {"round", "gitMs", "vynMs", "ratio", "gitStatusMs",
// "vynStatusMs", "vynRuns"} (the status that follows each side, which would read the file again
// if the index did not know it; vynRuns: the git runs of the operation with their durations)
// and a last line with the medians:
// {"summary": {"gitMs", "vynMs", "ratio"}}.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/git/command_log.h"
#include "core/git/runner.h"
#include "core/ops/commit.h"
#include "core/ops/context.h"

#include "bench/bench_support.h"

namespace {

namespace fs = std::filesystem;
using namespace vyn;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using vyn::bench::ms_since;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

bool git_ok(const git::GitRunner& runner, const fs::path& cwd, const std::vector<std::string>& args) {
  auto out = runner.run(cwd, args, true);
  if (!out || out->code != 0) {
    std::cerr << "git";
    for (const auto& a : args) std::cerr << " " << a;
    std::cerr << " failed: " << (out ? out->err : out.error().message) << "\n";
    return false;
  }
  return true;
}

// A repository with one small commit, ready for the big file.
bool make_repo(const git::GitRunner& runner, const fs::path& folder) {
  fs::create_directories(folder);
  if (!git_ok(runner, folder, {"init", "-q", "-b", "main"})) return false;
  if (!git_ok(runner, folder, {"config", "user.name", "Bench"})) return false;
  if (!git_ok(runner, folder, {"config", "user.email", "bench@example.com"})) return false;
  for (int i = 0; i < 20; ++i) {
    std::FILE* f = std::fopen((folder / ("small-" + std::to_string(i))).c_str(), "w");
    std::fprintf(f, "%d\n", i);
    std::fclose(f);
  }
  return git_ok(runner, folder, {"add", "."}) && git_ok(runner, folder, {"commit", "-q", "-m", "start"});
}

// Random bytes, so that compression has its real cost.
std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  for (std::size_t at = 0; at + 8 <= size; at += 8) {
    const std::uint64_t v = random();
    std::memcpy(&bytes[at], &v, 8);
  }
  return bytes;
}

void write_file(const fs::path& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mb = 200;
  int rounds = 3;
  fs::path dir = fs::temp_directory_path();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--mb" && i + 1 < argc) {
      mb = std::stoul(argv[++i]);
    } else if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::stoi(argv[++i]);
    } else if (arg == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else {
      std::cerr << "usage: commit_big_file [--mb N] [--rounds N] [--dir FOLDER]\n";
      return 2;
    }
  }

  auto log = git::CommandLog::create();
  auto found = vyn::bench::login_git_runner(log);
  if (!found) {
    std::cerr << found.error().message << "\n";
    return 1;
  }
  git::GitRunner base = std::move(*found);

  const fs::path work = dir / ("vyn-bench-commit-" + std::to_string(::getpid()));
  std::vector<double> gits, vyns, ratios;
  std::uint64_t op_id = 0;
  for (int round = 0; round < rounds; ++round) {
    const fs::path plain = work / ("git-" + std::to_string(round));
    const fs::path ours = work / ("vyn-" + std::to_string(round));
    if (!make_repo(base, plain) || !make_repo(base, ours)) return 1;
    const std::string bytes = random_bytes(mb << 20, static_cast<unsigned>(round));
    write_file(plain / "big.bin", bytes);
    write_file(ours / "big.bin", bytes);

    auto time_git = [&]() -> double {
      const auto start = Clock::now();
      if (!git_ok(base, plain, {"add", "big.bin"})) return -1;
      if (!git_ok(base, plain, {"commit", "-q", "-m", "big"})) return -1;
      return ms_since(start);
    };
    json runs = json::array();
    auto time_vyn = [&]() -> double {
      ops::OpContext ctx;
      ctx.stop = std::make_shared<git::Stop>();
      ctx.op_id = ++op_id;
      ctx.runner = base.for_repo(1).for_op(ctx.op_id, ctx.stop);
      ctx.cwd = ours;
      ctx.root = ours;
      ctx.git_dir = ours / ".git";
      ctx.repo_id = 1;
      const auto start = Clock::now();
      auto result = ops::run_commit({"big.bin"}, "big", false, ctx);
      const double took = ms_since(start);
      if (!result) {
        std::cerr << "commit failed: " << result.error().message << "\n";
        return -1;
      }
      for (const auto& r : log->query({0, std::nullopt, false})) {
        if (r.op_id == ctx.op_id) runs.push_back({r.args.empty() ? "" : r.args[0], r.duration_ms});
      }
      return took;
    };

    double git_ms = 0, vyn_ms = 0;
    if (round % 2 == 0) {
      git_ms = time_git();
      vyn_ms = time_vyn();
    } else {
      vyn_ms = time_vyn();
      git_ms = time_git();
    }
    if (git_ms < 0 || vyn_ms < 0) return 1;
    // Both leave nothing to commit behind them; a status that had to read the file again
    // would take as long as hashing it.
    double status_ms[2] = {0, 0};
    for (int side = 0; side < 2; ++side) {
      const auto start = Clock::now();
      auto status = base.run(side == 0 ? plain : ours, {"status", "--porcelain"}, false);
      status_ms[side] = ms_since(start);
      if (!status || !status->out.empty()) {
        std::cerr << "the commit left changes behind: " << (status ? status->out : "") << "\n";
        return 1;
      }
    }
    gits.push_back(git_ms);
    vyns.push_back(vyn_ms);
    ratios.push_back(vyn_ms / git_ms);
    std::cout << json{{"round", round}, {"gitMs", git_ms}, {"vynMs", vyn_ms},
                      {"ratio", vyn_ms / git_ms}, {"gitStatusMs", status_ms[0]},
                      {"vynStatusMs", status_ms[1]}, {"vynRuns", runs}}
                     .dump()
              << std::endl;
    std::error_code ignored;
    fs::remove_all(plain, ignored);
    fs::remove_all(ours, ignored);
  }
  std::error_code ignored;
  fs::remove_all(work, ignored);
  std::cout << json{{"summary", {{"gitMs", median(gits)}, {"vynMs", median(vyns)},
                                 {"ratio", median(ratios)}}}}
                   .dump()
            << std::endl;
  return 0;
}
