// Test fixtures: temporary folders and real git repositories built by the tests themselves.
// Every git the tests start (through these helpers or through the code under test) sees a
// private HOME with a fixed identity, so the machine's own configuration never leaks in.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace vyn::testing {

struct ProcessResult {
  int code = -1;  // exit status, -1 when ended by a signal
  std::string out;
  std::string err;
};

// Runs a program (looked up on PATH) to its end with stdin from /dev/null.
// `extra_env` entries ("NAME=value") are added to the inherited environment.
ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::filesystem::path& cwd = {},
                          const std::vector<std::string>& extra_env = {});

// Sets up the private HOME and git identity for the whole test process; idempotent.
void prepare_git_environment();

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const std::string& content);
std::string read_file(const std::filesystem::path& path);

class TempRepo {
 public:
  // A fresh repository on branch "main" (bare when asked).
  explicit TempRepo(bool bare = false);
  // Wraps an existing folder (no git init).
  explicit TempRepo(std::filesystem::path existing);

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

  // Runs git in the repository; fails the current test when git exits non-zero.
  std::string git(const std::vector<std::string>& args) const;
  // Runs git and returns its result whatever the exit status.
  ProcessResult git_result(const std::vector<std::string>& args,
                           const std::vector<std::string>& extra_env = {}) const;

  void write(const std::string& rel, const std::string& content) const;
  // Writes the file, stages it and commits; returns the new commit's hash.
  std::string commit(const std::string& rel, const std::string& content,
                     const std::string& message = "");
  std::string head() const;

 private:
  std::unique_ptr<TempDir> owned_;
  std::filesystem::path path_;
  int commits_ = 0;
};

std::string trim(std::string text);

// Appends `count` commits on branch main through fast-import: quick enough for thousands.
void add_history(const TempRepo& repo, int count);

// Commits `files` on main and, changed both ways, on main and a branch "other", then merges
// "other" into main, which stops on a conflict in every one of them.
void merge_with_conflicts(TempRepo& repo, const std::vector<std::string>& files);

// The names c1000, c1001, … of `count` files.
std::vector<std::string> numbered_files(int count);

}  // namespace vyn::testing
