// One running child process (git, or a login shell) with its output pipes, in a process group
// of its own. The owner pumps its pipes and learns of its exit through a pidfd; whatever way a
// Child ends, the process is reaped. The process is reaped only once both pipes are done or its
// group has had its last signal: until then its id (the group's id) cannot be taken by another
// process, so a signal to the group can only reach processes of this run. A Child dropped
// before it was reaped is killed (SIGKILL to its group). Not thread-safe: one owner at a time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/git/child_set.h"

namespace vyn::git {

// A process ready to start. `env` is the child's whole environment ("NAME=value").
struct ChildSpec {
  std::string program;             // looked up by find_on_path on `env`'s PATH without a slash
  std::vector<std::string> args;   // arguments after the program name
  std::vector<std::string> env;
  std::optional<std::filesystem::path> cwd;
  bool capture_stderr = true;      // false: stderr goes to the null device
};

// Where a program is looked for when the child's environment has no PATH at all.
inline constexpr std::string_view kDefaultPath = "/usr/local/bin:/usr/bin:/bin";

// The first executable `program` in the absolute folders of `path` (kDefaultPath when none);
// empty and relative entries are skipped, so the working folder is never searched.
std::optional<std::string> find_on_path(std::string_view program,
                                        std::optional<std::string_view> path);

// The first argument or environment entry that holds a NUL byte, if any. The kernel would cut
// such a text short, so a child holding one must never be started.
std::optional<std::string> find_nul(const ChildSpec& spec);

// Why a child did not start: the system call that failed and its error. `call` is empty when
// no call failed: the program was not found (ENOENT) or its set was quitting (ECANCELED).
struct StartError {
  std::error_code code;
  std::string call;

  // "call: text", or the error's text alone.
  std::string message() const;
};

class Child {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Stream { out, err };
  using ChunkFn = std::function<void(Stream, std::string_view)>;
  // orphaned: see end_at_signal().
  enum class Pump { finished, woken, deadline, failed, orphaned };

  // Starts the process with stdin from /dev/null and `setsid()` before exec. The child is one
  // of `set`'s children (every child has a set, so that a quit reaches it) until it is reaped,
  // and is refused once the set quits. `set` is never null.
  static std::expected<Child, StartError> start(const ChildSpec& spec,
                                                std::shared_ptr<ChildSet> set);

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }

  // Reads both pipes (handing chunks of at most `chunk` bytes to `on_chunk`) and watches for the
  // exit until the run is finished (exited, reaped, both pipes at their end), one of
  // `wake_fds` is readable, the deadline passes, or a system call fails (see error()); a failed
  // read of a pipe is such a failure, never taken for the end of the output.
  Pump pump(const ChunkFn& on_chunk, std::span<const int> wake_fds = {},
            std::optional<Clock::time_point> deadline = std::nullopt, std::size_t chunk = 65536);

  // Exited, reaped, and both pipes at their end.
  bool finished() const { return reaped_ && out_fd_ < 0 && err_fd_ < 0; }
  // From now on an exited process is not reaped when its pipes are done: pump() then reports
  // the run finished with the process still unreaped, so its id stays taken and the group can
  // still be signalled (what git started may live on without holding the pipes). Ends with
  // kill_and_reap() or close_and_reap().
  void hold_reaping() { hold_ = true; }
  // From now on (while `on`) pump() returns Pump::orphaned, once, when the process has been
  // ended by a signal while something it started (a hook) still holds a pipe, instead of reading
  // on until that lets go: killed from outside, git will not go on, and its run is over.
  void end_at_signal(bool on) { end_at_signal_ = on; }
  // The process has exited (it may not be reaped yet: a process it started may hold the pipes).
  bool exited() const { return exited_; }
  // When the exit was first seen; meaningful once exited().
  Clock::time_point exited_at() const { return exited_at_; }
  bool reaped() const { return reaped_; }
  // Exit status when the process exited normally, -1 when a signal ended it.
  int exit_code() const { return exit_code_; }
  // The signal that ended the process; 0 when it exited by itself (or has not exited).
  int term_signal() const { return term_signal_; }
  std::error_code error() const { return error_; }

  // Signals the process group while the process is not reaped, also when it has exited and
  // something it started still holds the pipes. Never after the reaping, when the id may name
  // another group. Errors, such as a group already gone, are ignored.
  void signal_group(int sig) const;
  // Stops reading: closes both pipes.
  void close_pipes();
  // SIGKILL to the group and the process, closes the pipes, then reaps the process once the rest
  // of its group is gone, waiting at most `limit` in all. A process that outlives that is handed to a background reaper so that no
  // zombie is left.
  void kill_and_reap(std::chrono::milliseconds limit = std::chrono::milliseconds(2000));
  // For a process that has exited: closes the pipes and reaps it without signalling anything
  // it left behind. Does what kill_and_reap() does for one that has not exited.
  void close_and_reap();

 private:
  Child() = default;
  // Notes the exit (without reaping while a pipe is open) and reaps once both pipes are done.
  void check_exit();
  void reap();
  void release();
  // What pump() waits for: finished(), or exited with both pipes done while reaping is held.
  bool ended() const { return (reaped_ || (hold_ && exited_)) && out_fd_ < 0 && err_fd_ < 0; }
  // Whether pump() is to report Pump::orphaned now; it does so once.
  bool take_orphaned();

  std::shared_ptr<ChildSet> set_;
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool exited_ = false;
  Clock::time_point exited_at_{};
  bool reaped_ = false;
  bool hold_ = false;
  bool end_at_signal_ = false;
  int exit_code_ = -1;
  int term_signal_ = 0;
  std::error_code error_;
};

}  // namespace vyn::git
