// The part of a GitRunner that only the runs of this folder use: starting git the way every run
// does, and logging a run carried out by a streamed run or by the caller of spawn_stream (the
// history reader). Internal to vyn::git; as thread-safe as the runner.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/git/runner.h"

namespace vyn::git {

class RunnerAccess {
 public:
  static Result<Child> start_child(const GitRunner& runner, const std::filesystem::path& cwd,
                                   const std::vector<std::string>& args, bool write,
                                   std::chrono::steady_clock::time_point start) {
    return runner.start_child(cwd, args, write, start);
  }

  static void log_run(const GitRunner& runner, const std::filesystem::path& cwd,
                      const std::vector<std::string>& args, bool write,
                      std::chrono::steady_clock::time_point start, int exit_code,
                      std::string_view out, std::string_view err) {
    runner.log_run(cwd, args, write, start, exit_code, out, err);
  }
};

}  // namespace vyn::git
