// The progress collector of one network operation: turns the chunks of git's standard error, in
// which git redraws its progress line with carriage returns, into whole lines and emits the
// newest as "op-progress" at most once every 100 ms. Safe to call from any thread: a short mutex
// guards the buffer, and the event is emitted after it is released.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/event_sink.h"
#include "core/git/in_progress.h"

namespace vyn::ops {

class Progress {
 public:
  using Clock = std::chrono::steady_clock;

  // Lines closer together than this are dropped, not queued: ten events a second at most.
  static constexpr std::chrono::milliseconds kThrottle{100};
  // Text after the last line end is kept for the next chunk only up to this size.
  static constexpr std::size_t kMaxRemainder = 4096;
  // Text that never reaches a line end is dropped beyond this size: git's progress lines are
  // short, so a longer run of text without one is no progress line and must not grow forever.
  static constexpr std::size_t kMaxUnterminated = 65536;

  Progress(std::shared_ptr<EventSink> sink, std::uint64_t op_id, std::uint32_t repo_id);

  // One chunk of git's output. Never fails.
  void seen(std::string_view chunk);
  // As seen(chunk), at the instant `now`.
  void seen(std::string_view chunk, Clock::time_point now);

 private:
  std::shared_ptr<EventSink> sink_;
  std::uint64_t op_id_;
  std::mutex mutex_;
  std::string buffer_;                         // text after the last line end seen
  std::string partial_;  // the bytes of a character that the last chunk ended inside of
  std::optional<Clock::time_point> last_emit_;  // absent until the first event
  std::uint32_t repo_id_;
};

// The callback a streamed git run hands each chunk of output to: it feeds `progress`.
std::function<void(std::string_view)> progress_shim(std::shared_ptr<Progress> progress);

}  // namespace vyn::ops

namespace vyn::dto {
struct OpRequest;
}

namespace vyn::ops {
struct OpContext;
}

// The progress module's shared reads and wordings about git's interrupted operations: what is in
// progress, which paths are unmerged, and the refusals that follow. Reads run through the
// operation's runner on the body's thread; the wordings are pure.
namespace vyn::ops::progress {

using git::progress::InProgressKind;

// "merge", "rebase", "cherry-pick" or "revert".
std::string_view kind_word(InProgressKind kind);

// Where git keeps its state files in the working folder; none when git cannot say.
Result<std::optional<git::progress::StateFiles>> state_files(const OpContext& ctx);
// What is in progress in the working folder.
Result<std::optional<InProgressKind>> read_kind(const OpContext& ctx);
// The unmerged paths of the index as git's bytes, sorted, each once.
Result<std::vector<std::string>> unmerged_paths(const OpContext& ctx);

// The first three names joined by ", ", with "…" right after them when there are more.
std::string named(const std::vector<std::string>& names);

// Why the request must not run while `kind` is in progress, or nothing.
std::optional<std::string> refused_while(const dto::OpRequest& request, InProgressKind kind,
                                         const std::optional<std::string>& current);

// nothing_to_do: there is nothing to continue, abort or skip.
CoreError nothing_in_progress();

// git's output says the commit being applied came out empty.
bool comes_out_empty(std::string_view text);

}  // namespace vyn::ops::progress
