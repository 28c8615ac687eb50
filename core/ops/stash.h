// The stash module's shared read: one stash looked up by its commit hash. Safe on the body's
// thread.
#pragma once

#include <optional>
#include <string_view>

#include "core/error.h"
#include "core/git/stash.h"
#include "core/ops/context.h"

namespace vyn::ops::stash {

// The listed stash whose commit hash is `hash`, byte for byte, or none.
Result<std::optional<git::stash::StashEntry>> find_stash(const OpContext& ctx,
                                                         std::string_view hash);

}  // namespace vyn::ops::stash
