/*
 * Checks two functions that work only on facts and view options. normalize_view narrows a view's
 * branch filter to the names that exist as local or remote branches, keeping their order; an empty
 * result becomes no filter, and the other flags pass through unchanged. visible_tips gives the
 * sorted, unique commit tips a view shows. The tips can include HEAD and tags, unless a branch
 * filter or the hide flags leave them out.
 */
#include "core/repo/view_rules.h"
#include "tests/support/ref_record.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vyn::repo::state {
namespace {

using git::refs::RefRecord;
using Kind = git::refs::RefKind;
using testing::ref_record;

// Commits are single letters here; the rules compare them as text only.
RepoFacts facts() {
  RepoFacts f;
  // The refs contain a local and a remote branch that are both named "origin/dup". They also
  // contain refs that share a commit ("m" for main and origin/main, "t" for topic and topic-tag),
  // which checks that tips are deduplicated.
  f.refs = {ref_record(Kind::branch, "main", "m"),        ref_record(Kind::branch, "topic", "t"),
            ref_record(Kind::branch, "origin/dup", "l"),  ref_record(Kind::remote_branch, "origin/dup", "r"),
            ref_record(Kind::remote_branch, "origin/main", "m"), ref_record(Kind::tag, "v1", "g"),
            ref_record(Kind::tag, "topic-tag", "t")};
  f.head.hash = "h";
  return f;
}

ViewOptions filter(std::vector<std::string> names) {
  ViewOptions view;
  view.branches = std::move(names);
  return view;
}

TEST(ViewRules, NormalisingKeepsKnownBranchNamesInOrder) {
  struct Case {
    std::optional<std::vector<std::string>> given;
    std::optional<std::vector<std::string>> kept;
  };
  using Names = std::vector<std::string>;
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {Names{}, std::nullopt},                                   // given empty
      {Names{"v1"}, std::nullopt},                               // a tag is not a branch
      {Names{"gone", "topic", "origin/main", "main"}, Names{"topic", "origin/main", "main"}},
      {Names{"gone"}, std::nullopt},                             // left empty
  };
  for (const Case& c : cases) {
    ViewOptions view;
    view.branches = c.given;
    view.show_tags = false;
    // "origin/main" is kept because it is a remote branch, while a tag name or an unknown name is
    // dropped.
    const ViewOptions normal = normalize_view(view, facts());
    EXPECT_EQ(normal.branches, c.kept);
    EXPECT_FALSE(normal.show_tags);  // the flags pass through
  }
}

TEST(ViewRules, VisibleTipsFollowTheViewSortedAndUnique) {
  struct Case {
    std::string name;
    ViewOptions view;
    std::vector<std::string> tips;
  };
  ViewOptions no_remotes;
  no_remotes.show_remotes = false;
  ViewOptions no_tags;
  no_tags.show_tags = false;
  // With the default view the tips are every ref's commit plus HEAD's "h": g, h, l, m, r, t. Each
  // shared commit appears once.
  const std::vector<Case> cases = {
      {"everything", {}, {"g", "h", "l", "m", "r", "t"}},
      {"remote branches hidden", no_remotes, {"g", "h", "l", "m", "t"}},
      {"tags hidden", no_tags, {"h", "l", "m", "r", "t"}},
      {"a filter: no HEAD, no tags", filter({"topic"}), {"t"}},
      {"the remote branch wins over a local branch of the same name", filter({"origin/dup"}),
       {"r"}},
      {"unknown names add nothing", filter({"main", "nothing"}), {"m"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(visible_tips(facts(), c.view), c.tips) << c.name;
  }
  // An unborn HEAD has no hash, so only the branch commits remain once tags are hidden.
  RepoFacts unborn = facts();
  unborn.head.hash.reset();
  EXPECT_EQ(visible_tips(unborn, no_tags), (std::vector<std::string>{"l", "m", "r", "t"}));
}

}  // namespace
}  // namespace vyn::repo::state
