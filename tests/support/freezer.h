// A cgroup freezer for tests: the closest a test gets to a git stuck in the kernel. Under the
// cgroup v1 freezer a frozen process cannot die, even of SIGKILL, until it is thawed. The
// cgroup v2 freezer holds every other signal but lets SIGKILL through, so it cannot stand for
// a process that will not die; tests that need that ask holds_kill() and skip, saying why.
// One Freezer per test; it thaws (v1) or kills (v2) what it froze when it goes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace vyn::testing {

class Freezer {
 public:
  Freezer();
  ~Freezer();
  Freezer(const Freezer&) = delete;
  Freezer& operator=(const Freezer&) = delete;

  bool usable() const { return kind_ != Kind::none; }
  // Whether a frozen process survives SIGKILL until thawed (the v1 freezer).
  bool holds_kill() const { return kind_ == Kind::v1; }
  // Why the freezer cannot serve a test that needs a process SIGKILL cannot end; empty when
  // it can.
  std::string why_not_unkillable() const;
  bool freeze(pid_t pid);

 private:
  enum class Kind { none, v1, v2 };
  bool write(const std::string& file, const std::string& value) const;

  Kind kind_ = Kind::none;
  std::filesystem::path dir_;
};

}  // namespace vyn::testing
