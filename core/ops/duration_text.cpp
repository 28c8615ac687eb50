/*
 * Words a duration in the largest unit that states it exactly, and builds the line appended when a
 * streamed git run was cut by a time limit or stopped.
 */
#include "core/ops/duration_text.h"

namespace vyn::ops::explain {

std::string duration_text(std::chrono::nanoseconds duration) {
  using namespace std::chrono;
  // Any fraction of a second falls back to whole milliseconds: 1.5 s gives "1500 ms". Otherwise
  // 7200 s gives "2 h", 120 s gives "2 min", and 90 s gives "90 s".
  if (duration % seconds(1) != nanoseconds(0)) {
    return std::to_string(duration_cast<milliseconds>(duration).count()) + " ms";
  }
  const auto secs = duration_cast<seconds>(duration).count();
  if (secs >= 3600 && secs % 3600 == 0) return std::to_string(secs / 3600) + " h";
  if (secs < 60 || secs % 60 != 0) return std::to_string(secs) + " s";
  return std::to_string(secs / 60) + " min";
}

std::string timed_out(const git::Cut& cut) {
  switch (cut.reason) {
    case git::CutReason::total:
      return "Timed out: still running after " + duration_text(cut.limit) + ".\n";
    case git::CutReason::no_output:
      return "Timed out: no output from git for " + duration_text(cut.limit) + ".\n";
    // Every reason other than the two limits is reported as a cancellation.
    default:
      return "Stopped: it was cancelled.\n";
  }
}

}  // namespace vyn::ops::explain
