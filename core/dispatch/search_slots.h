// The one message search each repository may have running: a newer search of the same
// repository ends the older one (its git is killed and its waiter answers at once). Safe to
// share between threads; one short mutex, held only to swap or clear a slot.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "core/error.h"

namespace vyn::dispatch {

// One search's meeting point between the thread that runs git and the command that waits.
class SearchRun {
 public:
  enum class End : std::uint8_t { finished, replaced, timed_out };

  std::stop_token token() const { return stop_.get_token(); }
  // The git thread's result; the first of finish() and replace() wins.
  void finish(Result<std::string> output);
  // Stops git and wakes the waiter, which answers that a newer search replaced it.
  void replace();
  // Waits until the search finished, was replaced, or `deadline` passed (then git is stopped).
  std::pair<End, std::optional<Result<std::string>>> wait(
      std::chrono::steady_clock::time_point deadline);

 private:
  std::stop_source stop_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool replaced_ = false;
  std::optional<Result<std::string>> output_;
};

class SearchSlots {
 public:
  // Puts `run` into the repository's slot, replacing (and stopping) the search it held.
  void enter(std::uint32_t repo_id, const std::shared_ptr<SearchRun>& run);
  // Empties the slot when it still holds `run`.
  void leave(std::uint32_t repo_id, const std::shared_ptr<SearchRun>& run);

 private:
  std::mutex mutex_;
  std::map<std::uint32_t, std::shared_ptr<SearchRun>> running_;
};

}  // namespace vyn::dispatch
