#include "tests/support/processes.h"

#include <sys/wait.h>

#include <cerrno>
#include <string>

#include "tests/support/temp_repo.h"
#include "tests/support/waiting.h"

namespace vyn::testing {

bool alive(pid_t pid) {
  // A child of this process is gone only once reaped: a zombie of ours is a process someone
  // forgot to wait for. WNOWAIT looks without reaping it.
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) return true;
  if (errno != ECHILD) return true;
  // Not ours (a grandchild, now an orphan): gone when /proc no longer has it, or when it is a
  // zombie, which only its new parent can reap.
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat.size()) return false;
  const char state = stat[paren + 2];
  return state != 'Z' && state != 'X';
}

pid_t read_pid(const std::filesystem::path& file) {
  pid_t pid = -1;
  (void)poll_until([&] {
    const std::string text = trim(read_file(file));
    if (!text.empty()) pid = std::stoi(text);
    return pid > 0;
  });
  return pid;
}

}  // namespace vyn::testing
