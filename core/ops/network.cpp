/*
 * Reads a repository's remotes, a local branch's upstream and a ref's commit by running read-only
 * git commands through the context and parsing their text.
 */
#include "core/ops/network.h"

#include "core/text.h"

namespace vyn::ops::network {
Result<std::vector<std::string>> read_remotes(const OpContext& ctx) {
  auto out = ctx.read({"remote"});
  if (!out) return fail(std::move(out.error()));
  std::vector<std::string> names;
  const std::string text = out->text();
  for (std::string_view line : text::lines(text)) {
    line = text::trim(line);
    if (!line.empty()) names.emplace_back(line);
  }
  return names;
}

// Only the row named exactly ref with both a remote name and a merge ref set counts; the tracking
// ref loses refs/remotes/ (13 chars) or refs/heads/ (11), so refs/remotes/origin/main gives
// origin/main.
Result<std::optional<Upstream>> read_upstreams(const OpContext& ctx, std::string_view branch) {
  const std::string ref = "refs/heads/" + std::string(branch);
  auto out = ctx.read({"for-each-ref",
                       "--format=%(refname)%00%(upstream:remotename)%00%(upstream:remoteref)%00%("
                       "upstream)",
                       ref});
  if (!out) return fail(std::move(out.error()));
  const std::string text = out->text();
  for (const std::string_view line : text::lines(text)) {
    const auto fields = text::split(line, '\0');
    if (fields.size() != 4 || fields[0] != ref || fields[1].empty() || fields[2].empty()) continue;
    std::string_view short_name = fields[3];
    if (short_name.starts_with("refs/remotes/")) {
      short_name.remove_prefix(13);
    } else if (short_name.starts_with("refs/heads/")) {
      short_name.remove_prefix(11);
    }
    return Upstream{std::string(fields[1]), std::string(fields[2]), std::string(short_name)};
  }
  return std::nullopt;
}

Result<std::optional<std::string>> ref_commit(const OpContext& ctx, std::string_view ref) {
  auto out = ctx.read({"rev-parse", "--verify", "--quiet", std::string(ref) + "^{commit}"});
  if (!out) return fail(std::move(out.error()));
  // A non-zero exit, such as for a missing ref, gives none rather than an error.
  if (out->code != 0) return std::nullopt;
  return std::string(text::trim(out->text()));
}

}  // namespace vyn::ops::network
