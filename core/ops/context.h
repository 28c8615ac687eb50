// The context of one running operation: its runner (logging under the op id, obeying the op's
// stop), its working folder, the repository's folders, the network limits and the event sink.
// Built once by the operation body and lent to the checks, the danger assessment and the kind's
// git steps, all on the body's thread. The values are fixed once built, apart from `title`,
// which the body sets once it has named the operation.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/event_sink.h"
#include "core/git/runner.h"
#include "core/git/stop.h"

namespace vyn::repo {
class Repo;
}
namespace vyn::dto {
struct OpRequest;
}

namespace vyn::ops {

// Network steps are cut after this long without output from git, and after this long in all.
inline constexpr std::chrono::milliseconds kNetworkIdleLimit{120000};
inline constexpr std::chrono::milliseconds kNetworkTotalLimit{7200000};

struct OpContext {
  git::GitRunner runner{std::shared_ptr<git::CommandLog>{}};  // the repository's runner, for_op(op id, stop)
  std::shared_ptr<git::Stop> stop;
  std::filesystem::path cwd;   // the working folder every read and step runs in
  std::filesystem::path root;  // the repository's main worktree
  std::filesystem::path git_dir;  // the repository's git folder, canonical
  std::chrono::milliseconds idle_limit = kNetworkIdleLimit;
  std::chrono::milliseconds total_limit = kNetworkTotalLimit;
  std::shared_ptr<EventSink> sink;  // where "op-progress" goes
  std::uint32_t repo_id = 0;
  std::uint64_t op_id = 0;
  std::string title;                 // empty until the operation is named
  std::shared_ptr<repo::Repo> repo;  // the open repository; absent where no Repo is involved
  // Set by a step whose work was already done when a stop reached it (a commit that git had
  // made): the body then reports the step's own outcome instead of "Stopped.". Written and read
  // on the body's thread only.
  mutable bool outran_stop = false;

  // A read in the working folder, logged as a read; a non-zero exit is not an error.
  Result<git::GitOutput> read(const std::vector<std::string>& args) const;
  // A read in `folder`.
  Result<git::GitOutput> read_in(const std::filesystem::path& folder,
                                 const std::vector<std::string>& args) const;
  // A step that changes the repository, in the working folder, logged as a write.
  Result<git::GitOutput> write(const std::vector<std::string>& args) const;
  // A network step: a write whose progress lines go out as "op-progress", cut by the two
  // network limits (a cut run is an output with code -1, not an error).
  Result<git::GitOutput> network(const std::vector<std::string>& args) const;
  // The repository's active worktree now: the open repository's when there is one, else the
  // working folder.
  std::filesystem::path active_worktree() const;

  // Makes the main worktree the active one, publishes and remembers it; an error (unknown_repo)
  // when the repository was closed meanwhile. Filled by the operation task; a worktree removal
  // calls it before it removes the active worktree. Without it, the open repository's active
  // worktree is set directly.
  std::function<Result<void>()> activate_main;
};

// The pieces an operation body builds its context from.
struct ContextInit {
  git::GitRunner repo_runner;  // the repository's runner
  std::uint64_t op_id = 0;
  std::filesystem::path root;
  std::filesystem::path active_worktree;
  std::filesystem::path git_dir;
  std::shared_ptr<EventSink> sink;
  std::uint32_t repo_id = 0;
  std::shared_ptr<repo::Repo> repo;
};

// A fresh stop (clear), the runner for this op, and the working folder the request runs in:
// the root for worktree_add, worktree_remove and worktree_prune, else the active worktree.
OpContext make_context(ContextInit init, const dto::OpRequest& request);

// Whether the request runs in the repository's root folder rather than the active worktree.
bool runs_in_root(const dto::OpRequest& request);

// The first 8 bytes of a text longer than 8 bytes when byte 8 starts a character; else the
// whole text. For git's hashes: the first 8 characters.
std::string short_hash(std::string_view text);

}  // namespace vyn::ops
