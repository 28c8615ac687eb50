/*
 * Looks a stash up by its exact hash in the list read now, so a stash dropped since gives none,
 * not an error.
 */
#include "core/ops/stash.h"

namespace vyn::ops::stash {

Result<std::optional<git::stash::StashEntry>> find_stash(const OpContext& ctx,
                                                         std::string_view hash) {
  auto list = git::stash::list(ctx.runner, ctx.cwd);
  if (!list) return fail(std::move(list.error()));
  for (auto& entry : *list) {
    if (entry.hash == hash) return std::move(entry);
  }
  return std::nullopt;
}

}  // namespace vyn::ops::stash
