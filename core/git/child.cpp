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
#include <cassert>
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

// A failed system call that sets errno.
StartError call_failed(const char* call) { return {errno_code(), call}; }

// What posix_spawn is given besides the program: the child's descriptors, working folder,
// session and signals. Each set-up call returns its error instead of setting errno.
class SpawnSetup {
 public:
  SpawnSetup() = default;
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    if (actions_made_) posix_spawn_file_actions_destroy(&actions_);
    if (attributes_made_) posix_spawnattr_destroy(&attributes_);
  }

  // The first call that failed, if any; the child must not start then.
  std::optional<StartError> prepare(const ChildSpec& spec, int out_write, int err_write) {
    std::optional<StartError> failed;
    auto check = [&failed](const char* call, int rc) {
      if (rc != 0) failed = StartError{errno_code(rc), call};
      return rc == 0;
    };
    if (!check("posix_spawn_file_actions_init", posix_spawn_file_actions_init(&actions_))) {
      return failed;
    }
    actions_made_ = true;
    if (!check("posix_spawnattr_init", posix_spawnattr_init(&attributes_))) return failed;
    attributes_made_ = true;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // Only the standard three reach the child: a descriptor some library opened without
    // close-on-exec must not leak into git, its hooks or ssh. A new session makes the child the
    // leader of its own process group, so a stop can signal git together with the hooks,
    // credential helpers and ssh it starts.
    (void)(check("posix_spawn_file_actions_addopen",
                 posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0)) &&
           check("posix_spawn_file_actions_adddup2",
                 posix_spawn_file_actions_adddup2(&actions_, out_write, 1)) &&
           (spec.capture_stderr
                ? check("posix_spawn_file_actions_adddup2",
                        posix_spawn_file_actions_adddup2(&actions_, err_write, 2))
                : check("posix_spawn_file_actions_addopen",
                        posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0))) &&
           check("posix_spawn_file_actions_addclosefrom_np",
                 posix_spawn_file_actions_addclosefrom_np(&actions_, 3)) &&
           (!spec.cwd || check("posix_spawn_file_actions_addchdir_np",
                               posix_spawn_file_actions_addchdir_np(&actions_, spec.cwd->c_str()))) &&
           check("posix_spawnattr_setflags",
                 posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                            POSIX_SPAWN_SETSIGDEF)) &&
           check("posix_spawnattr_setsigmask", posix_spawnattr_setsigmask(&attributes_, &none)) &&
           check("posix_spawnattr_setsigdefault",
                 posix_spawnattr_setsigdefault(&attributes_, &all)));
    return failed;
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
  bool actions_made_ = false;
  bool attributes_made_ = false;
};

// Reaps processes that survived SIGKILL for longer than their owner would wait (a process
// stuck in the kernel); the thread ends when the process finally goes.
void reap_in_background(ChildSet* set, pid_t pid) {
  // It had its SIGKILL; from here on nobody signals its id, which the reaping below frees.
  if (set) set->forget(pid);
  std::thread([pid] {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

std::string StartError::message() const {
  return call.empty() ? code.message() : call + ": " + code.message();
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

std::expected<Child, StartError> Child::start(const ChildSpec& spec,
                                              std::shared_ptr<ChildSet> set) {
  assert(set);
  auto program = resolve_program(spec);
  if (!program) return std::unexpected(StartError{program.error(), {}});

  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  auto close_all = [&] {
    for (int* fd : {&out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1]}) close_fd(*fd);
  };
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(call_failed("pipe2"));
  if (spec.capture_stderr && pipe2(err_pipe, O_CLOEXEC) != 0) {
    auto error = call_failed("pipe2");
    close_all();
    return std::unexpected(std::move(error));
  }

  SpawnSetup setup;
  if (auto failed = setup.prepare(spec, out_pipe[1], err_pipe[1])) {
    close_all();
    return std::unexpected(std::move(*failed));
  }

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
  auto spawn = [&](pid_t& started) {
    return posix_spawn(&started, program->c_str(), setup.actions(), setup.attributes(),
                       argv.data(), envp.data());
  };
  // Started and kept in one step, so that a quit either refuses it or reaches it.
  const int rc = set->start(spawn, pid);
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  if (rc != 0) {
    close_all();
    return std::unexpected(StartError{errno_code(rc), rc == ECANCELED ? "" : "posix_spawn"});
  }

  Child child;
  child.set_ = std::move(set);
  child.pid_ = pid;
  child.out_fd_ = out_pipe[0];
  child.err_fd_ = err_pipe[0];
  // Without a pidfd (old kernels) the pump falls back to polling for the exit. It is opened
  // close-on-exec.
  child.pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  for (int fd : {child.out_fd_, child.err_fd_}) {
    if (fd < 0) continue;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
      // The child is running: dropping it kills and reaps it.
      return std::unexpected(call_failed("fcntl"));
    }
  }
  return child;
}

Child::Child(Child&& other) noexcept { *this = std::move(other); }

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    release();
    set_ = std::move(other.set_);
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    out_fd_ = std::exchange(other.out_fd_, -1);
    err_fd_ = std::exchange(other.err_fd_, -1);
    exited_ = std::exchange(other.exited_, true);
    hold_ = std::exchange(other.hold_, false);
    end_at_signal_ = std::exchange(other.end_at_signal_, false);
    exited_at_ = other.exited_at_;
    reaped_ = std::exchange(other.reaped_, true);
    exit_code_ = other.exit_code_;
    term_signal_ = other.term_signal_;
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
      if (set_) set_->forget(pid_);
      exited_ = reaped_ = true;  // nothing left to wait for (ECHILD)
      exit_code_ = -1;
      close_fd(pidfd_);
      return;
    }
    if (info.si_pid != pid_) return;  // still running
    exited_ = true;
    exited_at_ = Clock::now();
    exit_code_ = info.si_code == CLD_EXITED ? info.si_status : -1;
    if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) term_signal_ = info.si_status;
  }
  if (out_fd_ < 0 && err_fd_ < 0 && !hold_) reap();
}

void Child::reap() {
  // Only called once the process is known to have exited, so this does not block.
  int status = 0;
  if (set_) {
    set_->reap(pid_, status);
  } else {
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  reaped_ = true;
  close_fd(pidfd_);
}

Child::Pump Child::pump(const ChunkFn& on_chunk, std::span<const int> wake_fds,
                        std::optional<Clock::time_point> deadline, std::size_t chunk) {
  std::vector<char> buffer(chunk);
  std::vector<pollfd> fds;
  for (;;) {
    if (ended()) return Pump::finished;
    if (take_orphaned()) return Pump::orphaned;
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
    if (take_orphaned()) return Pump::orphaned;
    for (std::size_t i = first_wake; i < fds.size(); ++i) {
      if (fds[i].revents & POLLIN) return Pump::woken;
    }
    if (deadline && Clock::now() >= *deadline) return Pump::deadline;
  }
}

bool Child::take_orphaned() {
  if (!end_at_signal_ || !exited_ || term_signal_ == 0) return false;
  end_at_signal_ = false;
  return true;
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
      reap_in_background(set_.get(), pid_);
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
