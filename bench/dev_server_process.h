// The development server program as the benchmarks start it: on a free loopback port with a
// fresh configuration folder, ended and cleaned up with the object. Accepts the address line of
// this server and of its earlier builds, so that a benchmark can measure an older program too.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>

// The server built beside the benchmark, as the build names it.
#ifndef VYN_DEV_SERVER_PATH
#define VYN_DEV_SERVER_PATH "vyn-dev-server"
#endif

namespace vyn::bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A line of /proc/PID/status in kB ("VmRSS", "VmHWM"); -1 when it cannot be read.
inline long status_kb(pid_t pid, const std::string& field = "VmRSS") {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  }
  return -1;
}

struct DevServerProcess {
  pid_t pid = -1;
  int port = 0;
  std::string token;  // sent as a bearer token with every call
  std::filesystem::path config;

  explicit DevServerProcess(const std::string& program) {
    char dir[] = "/tmp/vyn-bench-config-XXXXXX";
    if (!::mkdtemp(dir)) throw std::runtime_error("cannot make a configuration folder");
    config = dir;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      ::setenv("VYN_CONFIG_DIR", config.c_str(), 1);
      ::execl(program.c_str(), program.c_str(), "--port", "0", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    std::smatch m;
    if (!std::regex_match(line, m,
                          std::regex(R"(listening on http://127\.0\.0\.1:(\d+)/[?#]token=([0-9a-f]+))"))) {
      throw std::runtime_error("the server did not start: " + line);
    }
    port = std::stoi(m[1]);
    token = m[2];
  }
  ~DevServerProcess() {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    std::filesystem::remove_all(config);
  }
  DevServerProcess(const DevServerProcess&) = delete;
  DevServerProcess& operator=(const DevServerProcess&) = delete;
};

}  // namespace vyn::bench
