// The "repo-error" events of one repository, held back until a front-end tab adopts it: one
// payload per kind, the latest winning. After adoption errors go out at once.
// Thread-safe: one short mutex, released before anything is emitted.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "core/event_sink.h"

namespace vyn::repo {

enum class ErrorKind : std::uint8_t {
  history_load = 0,
  live_updates = 1,
  worktree = 2,
  status = 3,
  stashes = 4,
};

// The payload of "repo-error": {repoId, error}.
nlohmann::json error_payload(std::uint32_t repo_id, const CoreError& error);

class HeldErrors {
 public:
  explicit HeldErrors(bool adopted) : adopted_(adopted) {}

  void report(EventSink& sink, ErrorKind kind, nlohmann::json payload);
  void clear(ErrorKind kind);
  // Emits the held errors (live updates, worktree, history load, status, stashes) once.
  void adopt(EventSink& sink);
  bool adopted() const;

 private:
  mutable std::mutex mutex_;
  bool adopted_;
  std::array<std::optional<nlohmann::json>, 5> held_;
};

}  // namespace vyn::repo
