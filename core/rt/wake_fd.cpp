#include "core/rt/wake_fd.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace vyn::rt {

WakeFd::WakeFd() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeFd::~WakeFd() {
  if (fd_ >= 0) close(fd_);
}

void WakeFd::signal() const {
  const std::uint64_t one = 1;
  // A full counter (EAGAIN) is still readable, which is all a waiter needs.
  [[maybe_unused]] ssize_t n = write(fd_, &one, sizeof one);
}

void WakeFd::reset() const {
  std::uint64_t value;
  [[maybe_unused]] ssize_t n = read(fd_, &value, sizeof value);
}

}  // namespace vyn::rt
