// Streamed git runs: output read while git runs into bounded tails, every chunk of standard error
// handed to a progress callback, and the run cut when git prints nothing for too long, runs too
// long in total, or is stopped. A run belongs to the thread that calls it; Tail is a plain value.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/git/stop.h"

namespace vyn::git {

class GitRunner;

// Why a streamed run was ended before git exited. The numbers are part of the contract with the
// explanation texts.
enum class CutReason : std::uint8_t { total = 0, no_output = 1, stopped = 2 };

// A cut: its reason and the limit that was reached (no meaning for `stopped`).
struct Cut {
  CutReason reason = CutReason::stopped;
  std::chrono::milliseconds limit{0};

  bool operator==(const Cut&) const = default;
};

// The bounded tail of one output pipe: the newest output, whole lines where possible.
class Tail {
 public:
  static constexpr std::size_t kChunk = 8192;       // largest read
  static constexpr std::size_t kTrimAbove = 131072;  // the reader trims a tail longer than this
  static constexpr std::size_t kKeep = 65536;        // ... down to at most this
  // A cut starts after a line feed only when one lies this close to the window's start, so a
  // cut never keeps fewer than kKeep - kLineSearch bytes.
  static constexpr std::size_t kLineSearch = 32767;
  static constexpr std::string_view kMarker = "\u2026 (earlier output not kept)\n";

  // Appends one chunk; a tail longer than kTrimAbove is cut to the newest kKeep bytes.
  void append(std::string_view chunk);
  // The bytes that stand for the pipe's output: at most kKeep bytes, after kMarker when older
  // output was dropped.
  std::string into_bytes() &&;

  const std::string& bytes() const { return bytes_; }
  bool truncated() const { return truncated_; }

 private:
  std::string bytes_;
  bool truncated_ = false;
};

// Removes all but the newest Tail::kKeep bytes of `bytes`, beginning just after a line feed when
// the first one in that window lies within Tail::kLineSearch bytes of its start.
void cut_to_newest(std::string& bytes);

// Called with each chunk of git's standard error, in order, on the run's thread.
using ProgressFn = std::function<void(std::string_view chunk)>;

struct StreamLimits {
  std::optional<std::chrono::milliseconds> no_output;  // none: only the total limit applies
  std::chrono::milliseconds total{0};
};

// A streamed run's outcome before it is folded into a GitOutput: either git's exit, or a cut
// with what was read so far.
struct StreamedRun {
  std::string out;  // standard output's tail (Tail::into_bytes)
  std::string err;  // standard error's tail, decoded (invalid UTF-8 replaced)
  int code = -1;    // git's exit code; -1 for a signal or a cut
  int signal = 0;   // the signal that ended git from elsewhere (not a cut)
  std::optional<Cut> cut;
};

// The streamed run under GitRunner::run_with_progress, for callers that keep a cut apart from
// git's exit (the background fetch). `extra_stop`, when given, is watched instead of the runner's
// own stop. Every run is logged; a cut one with exit -1, no output and "timed out". A stop
// request on `cancel` kills git at once, logs nothing and gives the runner's cancelled error.
Result<StreamedRun> run_streamed(const GitRunner& runner, const std::filesystem::path& cwd,
                                 const std::vector<std::string>& args, bool write,
                                 const ProgressFn& progress,
                                 const std::shared_ptr<Stop>& extra_stop, StreamLimits limits,
                                 std::stop_token cancel = {});

}  // namespace vyn::git
