// The rules that tie a history view to a repository's facts: which branch-filter names still
// count, which commits the history is read from, and the uncommitted row's subject. Pure
// functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/git/refs.h"
#include "core/git/status.h"
#include "core/repo/facts.h"
#include "core/repo/view_options.h"

namespace vyn::repo::state {

// The first ref of `kind` whose short name is `name`, or null.
const git::refs::RefRecord* find_ref(const std::vector<git::refs::RefRecord>& refs,
                                     std::string_view name, git::refs::RefKind kind);

// The names, in their order, that are the short name of a local or remote branch of `refs`
// (a tag's name does not count).
std::vector<std::string> retain_known_names(const std::vector<std::string>& names,
                                            const std::vector<git::refs::RefRecord>& refs);

// The view with its branch filter cut to known names; a filter left empty (or given empty)
// becomes no filter.
ViewOptions normalize_view(ViewOptions view, const RepoFacts& facts);

// The commits the history is read from, sorted by bytes, without duplicates. Without a filter:
// every local branch, the remote branches when shown, the tags when shown, and HEAD's commit.
// With one: per name the remote branch of that name if there is one, else the local branch.
std::vector<std::string> visible_tips(const RepoFacts& facts, const ViewOptions& view);

// "Uncommitted changes (N)", N = changed + untracked, saturating; conflicts are not counted.
std::string uncommitted_subject(const git::status::StatusSummary& status);

}  // namespace vyn::repo::state
