#include "tests/support/freezer.h"

#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "tests/support/waiting.h"

namespace vyn::testing {
namespace {

namespace fs = std::filesystem;

// Where the cgroup v2 hierarchy is mounted, from this process's mount table.
std::optional<fs::path> cgroup2_mount() {
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mounts, line)) {
    // "... mount-point options - fstype source ..."
    const auto dash = line.find(" - ");
    if (dash == std::string::npos || line.compare(dash + 3, 8, "cgroup2 ") != 0) continue;
    std::istringstream fields(line);
    std::string id, parent, device, root, mount_point;
    fields >> id >> parent >> device >> root >> mount_point;
    return fs::path(mount_point);
  }
  return std::nullopt;
}

// This process's own cgroup in the v2 hierarchy ("0::/path").
std::optional<std::string> own_cgroup2() {
  std::ifstream groups("/proc/self/cgroup");
  std::string line;
  while (std::getline(groups, line)) {
    if (line.starts_with("0::")) return line.substr(3);
  }
  return std::nullopt;
}

}  // namespace

Freezer::Freezer() {
  const std::string name = "vyn-test-" + std::to_string(getpid());
  std::error_code ec;
  // The v1 freezer first: only it keeps a frozen process from dying.
  const fs::path v1 = "/sys/fs/cgroup/freezer";
  if (fs::exists(v1 / "freezer.state", ec) || fs::exists(v1 / "cgroup.procs", ec)) {
    dir_ = v1 / name;
    if (fs::create_directory(dir_, ec) && fs::exists(dir_ / "freezer.state", ec)) {
      kind_ = Kind::v1;
      return;
    }
  }
  const auto mount = cgroup2_mount();
  const auto own = own_cgroup2();
  if (!mount || !own) return;
  dir_ = *mount / fs::path(*own).relative_path() / name;
  if (fs::create_directory(dir_, ec) && fs::exists(dir_ / "cgroup.freeze", ec)) kind_ = Kind::v2;
}

Freezer::~Freezer() {
  if (kind_ == Kind::none) return;
  if (kind_ == Kind::v1) {
    write("freezer.state", "THAWED");
  } else {
    // What is still in the group belongs to the test (a frozen git), and would keep the
    // folder from going.
    write("cgroup.kill", "1");
    write("cgroup.freeze", "0");
  }
  // The folder goes once the last process has left the group, which a busy machine delays.
  (void)poll_until([this] {
    std::error_code ec;
    return fs::remove(dir_, ec);
  });
}

std::string Freezer::why_not_unkillable() const {
  switch (kind_) {
    case Kind::v1: return {};
    case Kind::v2:
      return "only the cgroup v2 freezer is here, and SIGKILL ends a process it froze, so no "
             "process can be kept from dying";
    case Kind::none: break;
  }
  return "no cgroup freezer is available here (neither v1 nor v2)";
}

bool Freezer::freeze(pid_t pid) {
  if (!write("cgroup.procs", std::to_string(pid))) return false;
  return kind_ == Kind::v1 ? write("freezer.state", "FROZEN") : write("cgroup.freeze", "1");
}

bool Freezer::write(const std::string& file, const std::string& value) const {
  std::ofstream f(dir_ / file);
  f << value;
  f.flush();
  return static_cast<bool>(f);
}

}  // namespace vyn::testing
