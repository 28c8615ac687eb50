#include "core/git/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <cerrno>
#include <limits>
#include <thread>
#include <utility>

#include "core/git/process_group.h"

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif

namespace vyn::git {
namespace {

std::error_code errno_code(int e = errno) { return {e, std::generic_category()}; }

// The value of `name` in `env`; none when the variable is not set at all.
std::optional<std::string_view> env_value(const std::vector<std::string>& env,
                                          std::string_view name) {
  for (const auto& entry : env) {
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
        entry[name.size()] == '=') {
      return std::string_view(entry).substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

bool is_executable_file(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The program's path, searched on the child's own PATH (posix_spawnp would search ours).
std::expected<std::string, std::error_code> resolve_program(const ChildSpec& spec) {
  if (spec.program.find('/') != std::string::npos) return spec.program;
  auto found = find_on_path(spec.program, env_value(spec.env, "PATH"));
  if (!found) return std::unexpected(errno_code(ENOENT));
  return std::move(*found);
}

void close_fd(int& fd) {
  if (fd >= 0) {
    close(fd);
    fd = -1;
  }
}

// The children not yet reaped, so that quitting can reach every group. A pid is in the set from
// its start to its reaping, and both happen under the mutex: a group signalled under it is
// certainly one of ours.
struct Registry {
  std::mutex mutex;
  std::condition_variable reaped;
  std::set<pid_t> pids;
  bool quitting = false;
  std::stop_source quit;
};

// Never destroyed: a child may be reaped while static objects are torn down.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

void forget(pid_t pid) {
  Registry& r = registry();
  {
    std::lock_guard lock(r.mutex);
    r.pids.erase(pid);
  }
  r.reaped.notify_all();
}

// Reaps processes that survived SIGKILL for longer than their owner would wait (a process
// stuck in the kernel); the thread ends when the process finally goes.
void reap_in_background(pid_t pid) {
  // It had its SIGKILL; from here on nobody signals its id, which the reaping below frees.
  forget(pid);
  std::thread([pid] {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

void begin_quit() {
  Registry& r = registry();
  {
    std::lock_guard lock(r.mutex);
    r.quitting = true;
  }
  r.quit.request_stop();
}

std::stop_token quit_token() { return registry().quit.get_token(); }

bool wait_children_reaped(std::chrono::milliseconds limit) {
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  return r.reaped.wait_for(lock, limit, [&r] { return r.pids.empty(); });
}

void kill_unreaped_children() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (pid_t pid : r.pids) killpg(pid, SIGKILL);
}

std::optional<std::string> find_on_path(std::string_view program,
                                        std::optional<std::string_view> path) {
  // Only absolute folders: an empty or relative entry names a folder below the run's working
  // folder, which is the repository being looked at, and its content is anyone's to choose.
  std::string_view rest = path.value_or(kDefaultPath);
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate.push_back('/');
      candidate.append(program);
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

std::optional<std::string> find_nul(const ChildSpec& spec) {
  auto has_nul = [](const std::string& s) { return s.find('\0') != std::string::npos; };
  if (has_nul(spec.program)) return spec.program;
  for (const auto& a : spec.args) {
    if (has_nul(a)) return a;
  }
  for (const auto& e : spec.env) {
    if (has_nul(e)) return e;
  }
  if (spec.cwd && has_nul(spec.cwd->string())) return spec.cwd->string();
  return std::nullopt;
}

std::expected<Child, std::error_code> Child::start(const ChildSpec& spec) {
  auto program = resolve_program(spec);
  if (!program) return std::unexpected(program.error());

  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  auto close_all = [&] {
    for (int* fd : {&out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1]}) close_fd(*fd);
  };
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(errno_code());
  if (spec.capture_stderr && pipe2(err_pipe, O_CLOEXEC) != 0) {
    auto ec = errno_code();
    close_all();
    return std::unexpected(ec);
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  if (spec.capture_stderr) {
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // Only the standard three reach the child: a descriptor some library opened without
  // close-on-exec must not leak into git, its hooks or ssh.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (spec.cwd) posix_spawn_file_actions_addchdir_np(&actions, spec.cwd->c_str());
  // A new session makes the child the leader of its own process group, so a stop can signal
  // git together with the hooks, credential helpers and ssh it starts.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                      POSIX_SPAWN_SETSIGDEF);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);

  std::vector<char*> argv;
  argv.reserve(spec.args.size() + 2);
  argv.push_back(const_cast<char*>(spec.program.c_str()));
  for (const auto& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(spec.env.size() + 1);
  for (const auto& e : spec.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = ECANCELED;
  {
    // Started and registered in one step, so that a quit either refuses it or reaches it.
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (!r.quitting) {
      rc = posix_spawn(&pid, program->c_str(), &actions, &attr, argv.data(), envp.data());
      if (rc == 0) r.pids.insert(pid);
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  if (rc != 0) {
    close_all();
    return std::unexpected(errno_code(rc));
  }

  Child child;
  child.pid_ = pid;
  child.out_fd_ = out_pipe[0];
  child.err_fd_ = err_pipe[0];
  for (int fd : {child.out_fd_, child.err_fd_}) {
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  // Without a pidfd (old kernels) the pump falls back to polling for the exit.
  child.pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (child.pidfd_ >= 0) fcntl(child.pidfd_, F_SETFD, FD_CLOEXEC);
  return child;
}

Child::Child(Child&& other) noexcept { *this = std::move(other); }

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    out_fd_ = std::exchange(other.out_fd_, -1);
    err_fd_ = std::exchange(other.err_fd_, -1);
    exited_ = std::exchange(other.exited_, true);
    hold_ = std::exchange(other.hold_, false);
    exited_at_ = other.exited_at_;
    reaped_ = std::exchange(other.reaped_, true);
    exit_code_ = other.exit_code_;
    error_ = other.error_;
  }
  return *this;
}

Child::~Child() { release(); }

void Child::release() {
  if (pid_ > 0 && !reaped_) kill_and_reap();
  close_pipes();
  close_fd(pidfd_);
  pid_ = -1;
}

void Child::check_exit() {
  if (reaped_ || pid_ <= 0) return;
  if (!exited_) {
    // WNOWAIT leaves the process a zombie: its id stays taken, so its group id cannot name
    // another group while something it started still holds the pipes.
    siginfo_t info{};
    int r;
    do {
      r = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
      error_ = errno_code();
      forget(pid_);
      exited_ = reaped_ = true;  // nothing left to wait for (ECHILD)
      exit_code_ = -1;
      close_fd(pidfd_);
      return;
    }
    if (info.si_pid != pid_) return;  // still running
    exited_ = true;
    exited_at_ = Clock::now();
    exit_code_ = info.si_code == CLD_EXITED ? info.si_status : -1;
  }
  if (out_fd_ < 0 && err_fd_ < 0 && !hold_) reap();
}

void Child::reap() {
  // Only called once the process is known to have exited, so this does not block.
  int status = 0;
  Registry& r = registry();
  {
    std::lock_guard lock(r.mutex);
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    r.pids.erase(pid_);
  }
  r.reaped.notify_all();
  reaped_ = true;
  close_fd(pidfd_);
}

Child::Pump Child::pump(const ChunkFn& on_chunk, std::span<const int> wake_fds,
                        std::optional<Clock::time_point> deadline, std::size_t chunk) {
  std::vector<char> buffer(chunk);
  std::vector<pollfd> fds;
  for (;;) {
    if (ended()) return Pump::finished;
    fds.clear();
    if (out_fd_ >= 0) fds.push_back({out_fd_, POLLIN, 0});
    if (err_fd_ >= 0) fds.push_back({err_fd_, POLLIN, 0});
    // An exited process's pidfd stays readable; it is watched only until the exit is seen.
    const bool watch_exit = !exited_ && pidfd_ >= 0;
    if (watch_exit) fds.push_back({pidfd_, POLLIN, 0});
    const std::size_t first_wake = fds.size();
    for (int fd : wake_fds) fds.push_back({fd, POLLIN, 0});

    int timeout = -1;
    if (!exited_ && pidfd_ < 0) timeout = 10;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      const int ms = static_cast<int>(
          std::clamp<std::int64_t>(left.count(), 0, std::numeric_limits<int>::max()));
      timeout = timeout < 0 ? ms : std::min(timeout, ms);
    }
    const int n = poll(fds.data(), fds.size(), timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = errno_code();
      return Pump::failed;
    }
    for (std::size_t i = 0; i < first_wake; ++i) {
      const pollfd& p = fds[i];
      if (!(p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
      if (p.fd == pidfd_) continue;
      int& fd = (p.fd == out_fd_) ? out_fd_ : err_fd_;
      const Stream stream = (p.fd == out_fd_) ? Stream::out : Stream::err;
      // Drain what is there now; a pipe that keeps filling is revisited on the next poll.
      for (int reads = 0; reads < 16; ++reads) {
        const ssize_t got = read(fd, buffer.data(), buffer.size());
        if (got > 0) {
          on_chunk(stream, std::string_view(buffer.data(), static_cast<std::size_t>(got)));
          if (static_cast<std::size_t>(got) < buffer.size()) break;
          continue;
        }
        if (got == 0) {
          close_fd(fd);
          break;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN) break;
        // Not the end of the output: what follows is lost, so the run cannot be trusted.
        error_ = errno_code();
        return Pump::failed;
      }
    }
    check_exit();
    if (error_) return Pump::failed;
    if (ended()) return Pump::finished;
    for (std::size_t i = first_wake; i < fds.size(); ++i) {
      if (fds[i].revents & POLLIN) return Pump::woken;
    }
    if (deadline && Clock::now() >= *deadline) return Pump::deadline;
  }
}

void Child::signal_group(int sig) const {
  // While the process is not reaped its id is taken, so the group id is still this run's. A
  // process it started (a hook, ssh) may have outlived it and still hold the pipes; that is
  // why an exited process is kept unreaped until the pipes are done or the group is killed.
  if (pid_ > 0 && !reaped_) killpg(pid_, sig);
}

void Child::close_pipes() {
  close_fd(out_fd_);
  close_fd(err_fd_);
}

void Child::kill_and_reap(std::chrono::milliseconds limit) {
  hold_ = false;
  if (pid_ <= 0 || reaped_) {
    close_pipes();
    return;
  }
  signal_group(SIGKILL);
  if (!exited_) kill(pid_, SIGKILL);
  close_pipes();
  const auto deadline = Clock::now() + limit;
  // git is reaped only once the rest of its group is gone too: the killed take a moment to go,
  // longer on a busy machine, and while git's id is taken the group id is still ours.
  hold_ = true;
  while (!reaped_) {
    check_exit();
    if (exited_ && !reaped_) {
      await_group_gone(pid_, deadline);
      hold_ = false;
      check_exit();
    }
    if (reaped_) break;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      reap_in_background(pid_);
      exited_ = reaped_ = true;
      exit_code_ = -1;
      break;
    }
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 100)));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  close_fd(pidfd_);
}

void Child::close_and_reap() {
  hold_ = false;
  check_exit();
  if (!exited_) {
    kill_and_reap();
    return;
  }
  close_pipes();
  if (!reaped_) reap();
}

}  // namespace vyn::git
