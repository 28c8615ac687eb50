/*
 * Reads the status summary and then the in-progress kind, one after the other; a status error
 * returns at once, and the kind is never read then.
 */
#include "core/git/status_summary.h"

#include "core/git/runner.h"

namespace vyn::git::status {

Result<SummaryAndKind> read_summary(const GitRunner& runner, const std::filesystem::path& cwd,
                                    std::stop_token cancel) {
  auto parsed = read(runner, cwd, cancel);
  if (!parsed) return fail(std::move(parsed.error()));
  auto kind = progress::read_kind(runner, cwd, cancel);
  if (!kind) return fail(std::move(kind.error()));
  return SummaryAndKind{std::move(parsed->summary), *kind};
}

}  // namespace vyn::git::status
