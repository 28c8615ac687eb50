// A cgroup (v1) freezer for tests. A frozen process cannot die, even of SIGKILL, until it is
// thawed: the closest a test gets to a git stuck in the kernel. Tests skip where the freezer is
// not available.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace vyn::testing {

class Freezer {
 public:
  Freezer() : dir_("/sys/fs/cgroup/freezer/vyn-test-" + std::to_string(getpid())) {
    std::error_code ec;
    usable_ = std::filesystem::create_directory(dir_, ec);
  }
  ~Freezer() {
    if (!usable_) return;
    write("freezer.state", "THAWED");
    for (int i = 0; i < 200; ++i) {
      std::error_code ec;
      if (std::filesystem::remove(dir_, ec)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  bool usable() const { return usable_; }
  bool freeze(pid_t pid) {
    return write("cgroup.procs", std::to_string(pid)) && write("freezer.state", "FROZEN");
  }

 private:
  bool write(const std::string& file, const std::string& value) {
    std::ofstream f(dir_ / file);
    f << value;
    f.flush();
    return static_cast<bool>(f);
  }
  std::filesystem::path dir_;
  bool usable_ = false;
};

}  // namespace vyn::testing
