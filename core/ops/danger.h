// What an operation could destroy, assessed before it runs: one Danger per risk, each with a
// token that fingerprints the state it was assessed from, so that a confirmation given for an
// older state no longer counts. Runs on the body's thread through the operation's runner; every
// git command here is a read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dto/danger.h"
#include "core/dto/op_request.h"
#include "core/dto/run_op_args.h"
#include "core/error.h"
#include "core/ops/context.h"

namespace vyn::ops {

// The dangers of the request, in their fixed order; empty for requests that risk nothing.
Result<std::vector<dto::Danger>> danger_list(const OpContext& ctx, const dto::OpRequest& request);

// Every danger has a confirmation of its kind carrying its token (both absent, or equal).
bool all_confirmed(const std::vector<dto::Danger>& dangers,
                   const std::vector<dto::Confirmed>& confirmations);

}  // namespace vyn::ops

namespace vyn::ops::danger {

// FNV-1a, 64-bit.
std::uint64_t fnv1a(std::string_view bytes, std::uint64_t hash = 0xcbf29ce484222325ull);
// 16 lower-case hexadecimal digits.
std::string hex16(std::uint64_t value);

// A value that changes when any of the first 5000 `paths` (relative to `root`) changes on disk:
// size and modification time of each entry itself (a link is not followed). With
// `trim_slashes`, trailing "/" are dropped from each path first.
std::uint64_t stat_fingerprint_map(const std::filesystem::path& root,
                                   const std::vector<std::string>& paths,
                                   bool trim_slashes = false);
// The entry at root/path is a regular file or a symbolic link.
bool is_present_file(const std::filesystem::path& root, std::string_view path);

// refs/remotes/x and refs/heads/x as x; other names unchanged.
std::string_view short_ref(std::string_view ref);
// Whether `revision` names a commit.
Result<bool> has_commit(const OpContext& ctx, std::string_view revision);
// Two lines: the current branch and HEAD's commit (each empty when there is none).
Result<std::string> head_state(const OpContext& ctx);

// The loss of deleting branch `branch`, or none when it is merged or gone.
Result<std::optional<dto::Danger>> branch_danger(const OpContext& ctx, std::string_view branch);

}  // namespace vyn::ops::danger
