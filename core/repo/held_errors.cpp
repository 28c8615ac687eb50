/*
 * Builds "repo-error" payloads and holds them per kind until adoption. While adopted_ is false,
 * report() stores the payload in its kind's slot and replaces any earlier one. adopt() sets the
 * flag once and drains the slots, and from then on report() emits at once. Every emit happens
 * after the mutex is released.
 */
#include "core/repo/held_errors.h"

#include <vector>

namespace vyn::repo {

nlohmann::json error_payload(std::uint32_t repo_id, const CoreError& error) {
  return nlohmann::json{{"repoId", repo_id}, {"error", error.serialize()}};
}

void HeldErrors::report(EventSink& sink, ErrorKind kind, nlohmann::json payload) {
  {
    std::lock_guard lock(mutex_);
    if (!adopted_) {
      held_[static_cast<std::size_t>(kind)] = std::move(payload);
      return;
    }
  }
  sink.emit("repo-error", std::move(payload));
}

void HeldErrors::clear(ErrorKind kind) {
  std::lock_guard lock(mutex_);
  held_[static_cast<std::size_t>(kind)].reset();
}

void HeldErrors::adopt(EventSink& sink) {
  std::vector<nlohmann::json> out;
  {
    std::lock_guard lock(mutex_);
    if (adopted_) return;
    adopted_ = true;
    // Emission follows this list, not the enum values: live updates come first and history load
    // third.
    for (ErrorKind kind : {ErrorKind::live_updates, ErrorKind::worktree, ErrorKind::history_load,
                           ErrorKind::status, ErrorKind::stashes}) {
      auto& slot = held_[static_cast<std::size_t>(kind)];
      if (slot) out.push_back(std::move(*slot));
      slot.reset();
    }
  }
  for (auto& payload : out) sink.emit("repo-error", std::move(payload));
}

bool HeldErrors::adopted() const {
  std::lock_guard lock(mutex_);
  return adopted_;
}

}  // namespace vyn::repo
