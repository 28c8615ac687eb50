#include "core/rt/wake_fd.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace vyn::rt {

WakeFd::WakeFd() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ < 0) error_ = std::error_code(errno, std::generic_category());
}

WakeFd::~WakeFd() {
  if (fd_ >= 0) close(fd_);
}

void WakeFd::signal() const {
  if (fd_ < 0) return;
  const std::uint64_t one = 1;
  // A full counter (EAGAIN) is still readable, which is all a waiter needs.
  [[maybe_unused]] ssize_t n = write(fd_, &one, sizeof one);
}

void WakeFd::reset() const {
  if (fd_ < 0) return;
  std::uint64_t value;
  [[maybe_unused]] ssize_t n = read(fd_, &value, sizeof value);
}

}  // namespace vyn::rt
