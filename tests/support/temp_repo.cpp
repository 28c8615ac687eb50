/*
 * Runs processes for tests and builds throwaway git repositories. run_process spawns a command
 * with stdin from /dev/null, collects stdout and stderr through pipes read by drain, and reports
 * the exit code. Each call first runs prepare_git_environment, which once per process points HOME
 * at a private folder holding a fixed .gitconfig and clears git variables that would redirect it.
 * TempDir owns a uniquely named folder under the temp directory, and TempRepo runs git in one or
 * in a given path. merge_with_conflicts and add_history build prepared histories on top.
 */
#include "tests/support/temp_repo.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

extern char** environ;

namespace vyn::testing {
namespace fs = std::filesystem;

namespace {

// Both pipes are polled together, so a child filling one while the other is read cannot stall.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open_count = 2;
  char buf[65536];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? out : err).append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const fs::path& cwd,
                          const std::vector<std::string>& extra_env) {
  prepare_git_environment();
  ProcessResult result;
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  // An empty cwd leaves the child in this process's folder.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  // extra_env entries follow the inherited ones rather than replacing them.
  for (const auto& e : extra_env) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp searches PATH for argv[0] and returns an error number instead of setting errno,
  // hence strerror(rc).
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copies of the write ends must close before draining, or read would never see end
  // of file once the child exits.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc == 0) drain(out_pipe[0], err_pipe[0], result.out, result.err);
  close(out_pipe[0]);
  close(err_pipe[0]);
  if (rc != 0) {
    result.err = "spawn failed: " + std::string(strerror(rc));
    return result;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A process ended by a signal reports -1.
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

void prepare_git_environment() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Static, so HOME stays valid for every later spawn.
    static TempDir home;  // lives for the whole test process
    write_file(home.path() / ".gitconfig",
               "[user]\n\tname = Test User\n\temail = test@example.com\n"
               "[init]\n\tdefaultBranch = main\n"
               "[advice]\n\tdetachedHead = false\n"
               "[protocol \"file\"]\n\tallow = always\n");
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() / ".config").c_str(), 1);
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    // Inherited values would point git at another repository or pin dates; commit sets dates per
    // call through extra_env.
    for (const char* name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_COMMON_DIR",
                             "GIT_OBJECT_DIRECTORY", "GIT_AUTHOR_DATE", "GIT_COMMITTER_DATE"}) {
      unsetenv(name);
    }
  });
}

TempDir::TempDir() {
  static std::mutex mu;
  std::lock_guard lock(mu);
  static std::mt19937_64 rng{std::random_device{}()};
  const fs::path base = fs::temp_directory_path();
  for (;;) {
    std::ostringstream name;
    name << "vyn-test-" << std::hex << rng();
    fs::path candidate = base / name.str();
    std::error_code ec;
    // create_directory returns false when the name is taken, and another name is drawn.
    if (fs::create_directory(candidate, ec)) {
      path_ = fs::canonical(candidate);
      return;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable so removal succeeds.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // Symlinks are skipped so targets outside the folder keep their permissions.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::remove_all(path_, ec);
}

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string read_file(const fs::path& path) {
  // A missing file yields an empty string, which alive and read_pid take as absent or not yet
  // written.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

// For example, " abc\n" becomes "abc".
std::string trim(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  return text.substr(start);
}

// A failed git init is recorded as a non-fatal test failure by git(), not thrown.
TempRepo::TempRepo(bool bare) : owned_(std::make_unique<TempDir>()), path_(owned_->path()) {
  std::vector<std::string> args = {"init", "-q", "-b", "main"};
  if (bare) args.push_back("--bare");
  git(args);
}

// Wraps an existing path; nothing is created.
TempRepo::TempRepo(fs::path existing) : path_(std::move(existing)) {}

ProcessResult TempRepo::git_result(const std::vector<std::string>& args,
                                   const std::vector<std::string>& extra_env) const {
  std::vector<std::string> argv = {"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv, path_, extra_env);
}

std::string TempRepo::git(const std::vector<std::string>& args) const {
  ProcessResult r = git_result(args);
  // The failure is non-fatal and stdout is still returned; for args add, -- and a.txt the message
  // starts with "git add -- a.txt failed".
  if (r.code != 0) {
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    ADD_FAILURE() << "git " << joined << "failed (" << r.code << "): " << r.err;
  }
  return r.out;
}

void TempRepo::write(const std::string& rel, const std::string& content) const {
  write_file(path_ / rel, content);
}

std::string TempRepo::commit(const std::string& rel, const std::string& content,
                             const std::string& message) {
  write(rel, content);
  git({"add", "--", rel});
  ++commits_;
  // Distinct, increasing dates keep the history's order independent of the clock.
  const std::string date = std::to_string(1700000000 + commits_ * 60) + " +0000";
  ProcessResult r = git_result({"commit", "-q", "-m", message.empty() ? "change " + rel : message},
                               {"GIT_AUTHOR_DATE=" + date, "GIT_COMMITTER_DATE=" + date});
  if (r.code != 0) ADD_FAILURE() << "git commit failed: " << r.err;
  return head();
}

std::string TempRepo::head() const { return trim(git({"rev-parse", "HEAD"})); }

// Every listed file changes the same line on both branches, so each ends up conflicted; the
// repository must have a working tree with main checked out.
void merge_with_conflicts(TempRepo& repo, const std::vector<std::string>& files) {
  for (const auto& f : files) repo.write(f, "base\n");
  repo.git({"add", "."});
  repo.git({"commit", "-q", "-m", "base"});
  repo.git({"checkout", "-q", "-b", "other"});
  for (const auto& f : files) repo.write(f, "theirs\n");
  repo.git({"commit", "-q", "-am", "theirs"});
  repo.git({"checkout", "-q", "main"});
  for (const auto& f : files) repo.write(f, "ours\n");
  repo.git({"commit", "-q", "-am", "ours"});
  EXPECT_NE(repo.git_result({"merge", "other"}).code, 0) << "the merge should stop on conflicts";
}

std::vector<std::string> numbered_files(int count) {
  std::vector<std::string> names;
  // For count 3 the names are c1000, c1001 and c1002.
  for (int i = 0; i < count; ++i) names.push_back("c" + std::to_string(1000 + i));
  return names;
}

void add_history(const TempRepo& repo, int count) {
  std::string stream;
  for (int i = 1; i <= count; ++i) {
    const std::string msg = "commit " + std::to_string(i) + "\n";
    // Each commit gets mark :i and, after the first, parent :i-1, and sets f.txt to its message;
    // for i = 2 the message "commit 2\n" gives "data 9".
    stream += "commit refs/heads/main\nmark :" + std::to_string(i) + "\n";
    stream += "committer T <t@e> " + std::to_string(1600000000 + i) + " +0000\n";
    stream += "data " + std::to_string(msg.size()) + "\n" + msg;
    if (i > 1) stream += "from :" + std::to_string(i - 1) + "\n";
    stream += "M 644 inline f.txt\ndata " + std::to_string(msg.size()) + "\n" + msg + "\n";
  }
  write_file(repo / ".git" / "import.txt", stream);
  // sh supplies the redirect, since run_process gives the child /dev/null as stdin.
  auto r = run_process({"sh", "-c", "git fast-import --quiet < .git/import.txt"},
                          repo.path());
  ASSERT_EQ(r.code, 0) << r.err;
  // fast-import moves the branch ref only, so the index and working tree are reset to match it.
  repo.git({"reset", "-q", "--hard", "main"});
}

}  // namespace vyn::testing
