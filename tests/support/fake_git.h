// A folder holding an executable script named `git`, for tests that must see exactly what the
// runner hands to git (arguments, environment, session) or make git misbehave on purpose.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "tests/support/temp_repo.h"

namespace vyn::testing {

class FakeGit {
 public:
  // `body` is /bin/sh script text; it runs with PATH set to this folder plus /usr/bin:/bin.
  explicit FakeGit(const std::string& body);
  // The value to use as the runner's login PATH so that this script is the git found.
  std::string path_value() const;
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
};

// Script text for FakeGit: each run of git's `subcommand` appends a line to `gates`/`counter`,
// then waits while `gates`/hold exists; every run then goes on to the real git.
std::string held_subcommand_script(const std::filesystem::path& gates, const std::string& subcommand,
                                   const std::string& counter);

// Removes a file when it goes out of scope: a gate that must open whatever a test asserts, so
// that the tasks it holds end before the test waits for them.
class RemovedAtExit {
 public:
  explicit RemovedAtExit(std::filesystem::path file) : file_(std::move(file)) {}
  ~RemovedAtExit() {
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
  }
  RemovedAtExit(const RemovedAtExit&) = delete;
  RemovedAtExit& operator=(const RemovedAtExit&) = delete;

 private:
  std::filesystem::path file_;
};

// How many lines `file` holds (0 when it does not exist).
std::size_t lines_in(const std::filesystem::path& file);

}  // namespace vyn::testing
