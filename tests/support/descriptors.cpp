/*
 * Lists this process's open descriptors from /proc/self/fd and, for DescriptorHog, uses up
 * descriptor space. The constructor saves the soft RLIMIT_NOFILE, lowers it just above the highest
 * open descriptor, opens /dev/null until open fails, then hands `spare` back. The destructor
 * closes what is held and restores the saved limit.
 */
#include "tests/support/descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <filesystem>

namespace vyn::testing {

std::map<int, std::string> open_descriptors() {
  std::map<int, std::string> fds;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const int fd = std::stoi(entry.path().filename().string());
    char target[PATH_MAX];
    // readlink writes no terminating NUL, so the string is built from its returned length; a
    // failed read stores an empty target.
    const ssize_t n = readlink(entry.path().c_str(), target, sizeof target);
    fds[fd] = n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
  }
  return fds;
}

DescriptorHog::DescriptorHog(int spare) {
  getrlimit(RLIMIT_NOFILE, &saved_);
  // A low ceiling keeps the filling quick whatever the machine's own limit.
  int highest = 0;
  for (const auto& [fd, target] : open_descriptors()) highest = std::max(highest, fd);
  rlimit low = saved_;
  // With descriptors 0 to 9 open, the soft limit becomes 73, so 63 more can be opened before open
  // fails.
  low.rlim_cur = static_cast<rlim_t>(highest) + 64;
  setrlimit(RLIMIT_NOFILE, &low);
  for (;;) {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    held_.push_back(fd);
  }
  // open hands out the lowest free number, so held_ ascends and the highest-numbered ones are
  // freed.
  for (int i = 0; i < spare && !held_.empty(); ++i) {
    close(held_.back());
    held_.pop_back();
  }
}

DescriptorHog::~DescriptorHog() {
  for (int fd : held_) close(fd);
  setrlimit(RLIMIT_NOFILE, &saved_);
}

}  // namespace vyn::testing
