#include "desktop/launch_marks.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

namespace vyn::desktop::launch_marks {

namespace {

std::mutex marks_mutex;
nlohmann::json marks = nlohmann::json::object();

double boot_ms() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// When the kernel started this process, on the boot clock: field 22 of /proc/self/stat, in
// clock ticks. Taken from the kernel so that the time before main (loading the libraries) counts.
double process_start_ms() {
  std::ifstream in("/proc/self/stat");
  std::string line;
  std::getline(in, line);
  auto close = line.rfind(')');
  if (close == std::string::npos) return boot_ms();
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  // Fields after the name start at 3 (state); the start time is field 22.
  for (int i = 3; i < 22 && fields >> field; ++i) {
  }
  unsigned long long ticks = 0;
  if (!(fields >> ticks)) return boot_ms();
  return static_cast<double>(ticks) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

const double start_ms = process_start_ms();

}  // namespace

void mark(std::string_view name) {
  std::string line;
  {
    std::lock_guard lock(marks_mutex);
    std::string key(name);
    if (marks.contains(key)) return;
    marks[key] = static_cast<long long>(boot_ms() - start_ms);
    if (name != kFirstRowsDrawn || std::getenv("VYN_LAUNCH_MARKS") == nullptr) return;
    marks[std::string(kProcessStart)] = 0;
    line = marks.dump();
  }
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

nlohmann::json snapshot() {
  std::lock_guard lock(marks_mutex);
  return marks;
}

bool has_rows(std::string_view event, const nlohmann::json& payload) {
  if (event != "repo-changed" || !payload.is_object()) return false;
  auto total = payload.find("totalRows");
  return total != payload.end() && total->is_number_integer() && total->get<long long>() > 0;
}

}  // namespace vyn::desktop::launch_marks
