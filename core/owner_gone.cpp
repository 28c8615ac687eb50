#include "core/owner_gone.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace vyn {

bool owner_gone(std::string_view digits) {
  // Nine digits stay below any pid the kernel gives out and never overflow.
  if (digits.empty() || digits.size() > 9) return false;
  long pid = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    pid = pid * 10 + (c - '0');
  }
  if (pid <= 0 || pid == ::getpid()) return false;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace vyn
