#include "core/git/stop_sequence.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <thread>

namespace vyn::git {
namespace {

// How often the group is looked at while something of it outlives git within the grace.
constexpr std::chrono::milliseconds kGroupLook{10};

// Whether a live process other than the leader `group` itself belongs to process group `group`.
// Read from /proc: a signal cannot tell, since the leader is kept as a zombie (which signals
// reach) for as long as the group is looked at.
bool others_in_group(pid_t group) {
  DIR* dir = opendir("/proc");
  if (!dir) return true;  // cannot tell: count on the worst
  bool found = false;
  char buffer[512];
  while (const dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (name[0] < '1' || name[0] > '9') continue;
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(name, name + std::char_traits<char>::length(name), pid);
    if (ec != std::errc() || *end != '\0' || pid == group) continue;
    const std::string path = std::string("/proc/") + name + "/stat";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;  // gone meanwhile
    const ssize_t got = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    if (got <= 0) continue;
    const std::string_view stat(buffer, static_cast<std::size_t>(got));
    // "pid (comm) state ppid pgrp ...": the command name may hold spaces and parentheses.
    const std::size_t paren = stat.rfind(')');
    if (paren == std::string_view::npos || paren + 4 >= stat.size()) continue;
    const char state = stat[paren + 2];
    if (state == 'Z' || state == 'X') continue;
    std::string_view rest = stat.substr(paren + 4);  // "ppid pgrp ..."
    const std::size_t after_ppid = rest.find(' ');
    if (after_ppid == std::string_view::npos) continue;
    rest.remove_prefix(after_ppid + 1);
    pid_t pgrp = 0;
    std::from_chars(rest.data(), rest.data() + rest.size(), pgrp);
    if (pgrp == group) {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

// A SIGKILL is not the end yet: the killed take a moment to go, longer on a busy machine. git
// stays unreaped meanwhile, so the group id is still ours and nothing of it outlives the stop.
void await_group_gone(const Child& child) {
  const auto limit = Child::Clock::now() + kKillGrace;
  while (others_in_group(child.pid()) && Child::Clock::now() < limit) {
    std::this_thread::sleep_for(kGroupLook);
  }
}

}  // namespace

RunWake::RunWake(std::stop_token cancel, const Stop* stop) : cancel_(std::move(cancel)) {
  if (!wake_.valid()) return;
  on_cancel_.emplace(cancel_, Signal{&wake_});
  if (stop) on_stop_.emplace(stop->token(), Signal{&wake_});
  on_quit_.emplace(quit_token(), Signal{&wake_});
}

void end_every_run() {
  begin_quit();
  if (wait_children_reaped(kTermGrace + kQuitMargin)) return;
  kill_unreaped_children();
  (void)wait_children_reaped(kQuitKillWait);
}

bool RunWake::watch_cancel_only() {
  on_stop_.reset();
  wake_.reset();
  // A cancel that came before the reset was swallowed by it.
  if (cancelled()) {
    wake_.signal();
    return false;
  }
  return true;
}

StopEnding stop_sequence(Child& child, const Child::ChunkFn& on_chunk, RunWake& wake,
                         bool then_kill, std::size_t chunk) {
  if (!wake.watch_cancel_only()) return StopEnding::cancelled;
  const std::array<int, 1> cancel_only = {wake.fd()};
  auto read_on = [&](Child::Clock::time_point until) {
    switch (child.pump(on_chunk, cancel_only, until, chunk)) {
      case Child::Pump::finished: return std::optional(StopEnding::finished);
      case Child::Pump::woken: return std::optional(StopEnding::cancelled);
      case Child::Pump::failed: return std::optional(StopEnding::unfinished);
      case Child::Pump::deadline: break;
    }
    return std::optional<StopEnding>();
  };
  // git stays unreaped until its group has had its last signal: while its id is taken the group
  // id cannot name anybody else's processes.
  child.hold_reaping();
  // git may already have exited while a process it started (a hook, ssh) still holds the pipes;
  // the group signal reaches that process all the same.
  child.signal_group(SIGTERM);
  const auto grace_end = Child::Clock::now() + kTermGrace;
  if (auto ended = read_on(grace_end)) {
    if (*ended != StopEnding::finished) return *ended;
    // git and the pipes are done, but a hook or helper that let go of the pipes and ignores
    // SIGTERM may live on: it gets the rest of the grace, then SIGKILL.
    while (others_in_group(child.pid())) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(grace_end - Child::Clock::now());
      if (left.count() <= 0) {
        child.signal_group(SIGKILL);
        await_group_gone(child);
        break;
      }
      pollfd cancel{wake.fd(), POLLIN, 0};
      if (poll(&cancel, 1, static_cast<int>(std::min(left, kGroupLook).count())) > 0) {
        return StopEnding::cancelled;
      }
    }
    child.close_and_reap();
    return StopEnding::finished;
  }
  if (!then_kill) return StopEnding::unfinished;
  child.signal_group(SIGKILL);
  if (auto ended = read_on(Child::Clock::now() + kKillGrace)) {
    if (*ended == StopEnding::finished) {
      await_group_gone(child);
      child.close_and_reap();
    }
    return *ended;
  }
  return StopEnding::unfinished;
}

}  // namespace vyn::git
