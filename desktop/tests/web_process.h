// Finding the WebKit web process that a shell process started, to end it as a crash would.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vyn::desktop::testing {

// The child of `parent` that runs WebKit's web process (its name is cut to 15 bytes in
// /proc), or 0 when there is none.
inline pid_t web_process_of(pid_t parent) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses; it ends at the last ')'.
    auto open = line.find('(');
    auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::string comm = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && comm.starts_with("WebKitWebProces") && state != 'Z') {
      return static_cast<pid_t>(std::stoi(name));
    }
  }
  return 0;
}

}  // namespace vyn::desktop::testing
