// The refusals a remote or git gives a push, a fetch into a local branch and a pull, read from
// the output text (standard error, a line feed, standard output). Pure functions; safe from any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vyn::ops::explain {

enum class PushRejection : std::uint8_t { non_fast_forward, stale_info, tag_exists };
std::optional<PushRejection> push_rejected(std::string_view text);

// The sentence for a fetch into a local branch that was refused as no fast-forward, or none.
std::optional<std::string> fetch_rejected(std::string_view text);

// git asks how to reconcile a branch and its upstream that have diverged.
bool needs_pull_mode(std::string_view text);

}  // namespace vyn::ops::explain
