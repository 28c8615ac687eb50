// The network module's shared reads: the repository's remotes, a branch's upstream and the commit
// a ref names. Each runs one git read through the operation's runner; safe on the body's thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/ops/context.h"

namespace vyn::ops::network {

// A branch's upstream as git records it.
struct Upstream {
  std::string remote;      // the remote's name, e.g. origin
  std::string merge_ref;   // the branch's name on the remote as a full ref, e.g. refs/heads/main
  std::string short_name;  // e.g. origin/main

  bool operator==(const Upstream&) const = default;
};

// The remote names in git's order (the exit status is not looked at).
Result<std::vector<std::string>> read_remotes(const OpContext& ctx);
// The upstream of local branch `branch`, or none.
Result<std::optional<Upstream>> read_upstreams(const OpContext& ctx, std::string_view branch);
// The commit `ref` names, or none.
Result<std::optional<std::string>> ref_commit(const OpContext& ctx, std::string_view ref);

}  // namespace vyn::ops::network
