/*
 * Tells whether any live process other than the group's leader still belongs to a process group,
 * by reading each /proc/<pid>/stat. await_group_gone repeats that check until the group is empty
 * or a deadline passes. A /proc that cannot be opened counts as members remaining, so the wait
 * then lasts until the deadline.
 */
#include "core/git/process_group.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <string>
#include <string_view>
#include <thread>

namespace vyn::git {

bool others_in_group(pid_t group) {
  DIR* dir = opendir("/proc");
  if (!dir) return true;  // cannot tell: count on the worst
  bool found = false;
  char buffer[512];
  while (const dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    // Only numeric entries are processes; the from_chars end check rejects a name such as "1a".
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
    // paren + 2 holds the state letter and paren + 4 starts the ppid, so shorter text is skipped.
    if (paren == std::string_view::npos || paren + 4 >= stat.size()) continue;
    const char state = stat[paren + 2];
    // Zombie and dead processes no longer run, so they do not count as members.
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

void await_group_gone(pid_t group, std::chrono::steady_clock::time_point until) {
  while (others_in_group(group) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(kGroupLook);
  }
}

}  // namespace vyn::git
