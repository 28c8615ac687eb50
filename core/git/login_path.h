// The PATH of the user's login shell, found once per process and handed to every git child,
// and the helper that runs a program through a login shell under a hard time limit. The shells
// are children of the set their caller gives, so that its quit ends them.
// Thread-safe: the process-wide value is filled exactly once; concurrent callers wait for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/git/child_set.h"

namespace vyn::git {

inline constexpr std::string_view kPathMarker = "__VYN_PATH__";

// One lookup of the login PATH, run at most once however many ask and whoever asks first. Made
// with make_shared: a prefetch's thread holds it until the value is stored.
class LoginPathLookup : public std::enable_shared_from_this<LoginPathLookup> {
 public:
  // Starts the lookup on a thread of its own unless the value is already known or being
  // found; its shell is one of `set`'s children.
  void prefetch(std::shared_ptr<ChildSet> set);
  // The login PATH, waiting for (or running, its shell one of `set`'s children) the lookup.
  std::optional<std::string> value(const std::shared_ptr<ChildSet>& set);

 private:
  // Claims the fill when nobody has; false when another caller fills or filled it.
  bool claim_fill();
  void store(std::optional<std::string> value);

  std::mutex mutex_;
  std::condition_variable filled_;
  enum class State { empty, filling, filled } state_ = State::empty;
  std::optional<std::string> value_;
};

// The process's one lookup, which every git child's PATH comes from.
LoginPathLookup& process_login_path();
// process_login_path().prefetch(set) and .value(set).
void prefetch_login_path(std::shared_ptr<ChildSet> set);
std::optional<std::string> login_path(const std::shared_ptr<ChildSet>& set);
// Asks $SHELL (as a login shell, one of `set`'s children) for its PATH; none on any failure.
std::optional<std::string> resolve_login_path(const std::shared_ptr<ChildSet>& set);

// How much output a shell run keeps: past the first marker when one is given, else from the
// start. Enough for the markers and any PATH; a profile that prints without end is cut here.
inline constexpr std::size_t kShellOutputWindow = 64 * 1024;

// Runs `program args…` as one of `set`'s children, in a session of its own with stdin and
// stderr on the null device, and returns its standard output, or none when it fails to start
// (or `set` has quit), exits non-zero or is ended by a signal (as by a quit of `set`), outlives
// `limit` (its whole group is killed), or its output does not end in time.
// Only a bounded window of the output is kept: with a `marker`, what came before its first
// occurrence is dropped as it is read, and at most kShellOutputWindow bytes after the marker
// are kept (the result starts with the marker); without one, the first kShellOutputWindow bytes.
std::optional<std::string> shell_output(const std::shared_ptr<ChildSet>& set,
                                        const std::string& program,
                                        const std::vector<std::string>& args,
                                        std::chrono::nanoseconds limit,
                                        std::string_view marker = {});

// The bytes between the first occurrence of `marker` and the next one. `marker` is not empty.
std::optional<std::string_view> between_markers(std::string_view bytes, std::string_view marker);

}  // namespace vyn::git
