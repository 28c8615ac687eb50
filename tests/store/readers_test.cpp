// The store's readers of a stored recent and a stored theme, with the texts of their faults,
// and the worktree pattern checks.
#include <gtest/gtest.h>

#include "core/store/pattern.h"
#include "core/store/readers.h"

namespace vyn::store {
namespace {

using json = nlohmann::json;

// An object may carry unknown keys such as "x", and recent_entry also takes the three-element
// array form [path, name, lastOpenedMs].
TEST(RecentReader, FormsAndFaults) {
  EXPECT_EQ(recent_from_value(json::parse(R"({"x": [1], "path": "/a", "name": "a", "lastOpenedMs": 5})")),
            (Recent{"/a", "a", 5}));
  EXPECT_EQ(recent_entry(json::parse(R"(["/a", "a", 5])")), (Recent{"/a", "a", 5}));
  struct Case {
    std::string value;
    std::string fault;
  };
  // Each refusal comes back as this exact text. 18446744073709551615 is a whole number, so it is
  // refused as an out-of-range value for a signed 64-bit field, and not as a wrong type.
  const std::vector<Case> cases = {
      {R"({"path": "/a", "name": "a"})", "missing field `lastOpenedMs`"},
      {R"({"path": "/a", "name": "a", "lastOpenedMs": 1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"path": "/a", "name": "a", "lastOpenedMs": 18446744073709551615})",
       "invalid value: integer `18446744073709551615`, expected i64"},
      {R"({"path": 1, "name": "a", "lastOpenedMs": 1})", "invalid type: integer `1`, expected a string"},
      {"3", "invalid type: integer `3`, expected struct Recent"},
      {"\"x\"", "invalid type: string \"x\", expected struct Recent"},
      {"null", "invalid type: null, expected struct Recent"},
      {"true", "invalid type: boolean `true`, expected struct Recent"},
  };
  for (const auto& c : cases) {
    auto read = recent_entry(json::parse(c.value));
    ASSERT_FALSE(read) << c.value;
    EXPECT_EQ(read.error(), c.fault) << c.value;
  }
  // The field is signed, so a negative time reads as it is.
  EXPECT_EQ(recent_entry(json::parse(R"({"path": "/a", "name": "a", "lastOpenedMs": -3})")),
            (Recent{"/a", "a", -3}));
}

// Only element 2 repeats a key at its own top level. Repeats inside a nested member (element 3's
// "extra") and repeats outside "recents" are not counted. Element 1 is a one-item array, so it
// fails the three-item array form on its own.
TEST(RecentReader, AKeyNamedTwiceRefusesThatElementOnly) {
  const std::string text = R"({"other": [{"a": 1, "a": 2}], "recents": [
    {"path": "/a", "name": "a", "lastOpenedMs": 1},
    [{"path": "x", "path": "y"}],
    {"path": "/b", "path": "/b2", "name": "b", "lastOpenedMs": 2},
    {"path": "/c", "name": "c", "lastOpenedMs": 3, "extra": {"k": 1, "k": 2}}
  ]})";
  EXPECT_EQ(recents_with_repeated_keys(text), (std::set<std::size_t>{2}));
  // The set of indexes is found from the raw text, because the parsed object keeps a single value
  // for each key and can no longer show the repetition. read_store_data then skips those indexes.
  const StoreData data = read_store_data(json::parse(text), recents_with_repeated_keys(text));
  ASSERT_EQ(data.recents.size(), 2u);
  EXPECT_EQ(data.recents[0].path, "/a");
  EXPECT_EQ(data.recents[1].path, "/c");
}

// A theme is either a variant name or a map with one variant key whose value is null. Names are
// matched with case, so "Dark" is unknown.
TEST(ThemeReader, FormsAndFaults) {
  EXPECT_EQ(theme_from_value("dark"), dto::Theme::dark);
  EXPECT_EQ(theme_from_value(json::parse(R"({"dark": null})")), dto::Theme::dark);
  struct Case {
    std::string value;
    std::string fault;
  };
  const std::vector<Case> cases = {
      {"\"Dark\"", "unknown variant `Dark`, expected one of `system`, `light`, `dark`"},
      {R"({"dark": true})", "invalid type: boolean `true`, expected unit"},
      {R"({"dark": {}})", "invalid type: map, expected unit"},
      {R"({"Dark": {}})", "unknown variant `Dark`, expected one of `system`, `light`, `dark`"},
      {"{}", "invalid value: map, expected map with a single key"},
      {"3", "invalid type: integer `3`, expected string or map"},
  };
  for (const auto& c : cases) {
    auto read = theme_from_value(json::parse(c.value));
    ASSERT_FALSE(read) << c.value;
    EXPECT_EQ(read.error(), c.fault) << c.value;
  }
}

// Patterns are read relative to the repository's folder. "../{repo}/{branch}" goes up one level
// and back into the folder named after the repository, so it lands inside it. "{branch}/../.."
// ends above the repository, so it lands outside.
TEST(WorktreePattern, Checks) {
  struct Case {
    std::string pattern;
    bool placeholder;
    bool inside;
  };
  const std::vector<Case> cases = {
      {"../{repo}.worktrees/{branch}", true, false},
      {"{branch}", true, true},
      {"./wt/{branch}", true, true},
      {"../../x/{branch}", true, false},
      {"../{repo}/{branch}", true, true},
      {"/abs/{branch}", true, false},
      {"../../../../{branch}", true, false},
      {"{branch}/../..", true, false},
      {"../{repo}.worktrees", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_branch_placeholder(c.pattern), c.placeholder) << c.pattern;
    EXPECT_EQ(pattern_inside_repo(c.pattern), c.inside) << c.pattern;
  }
}

}  // namespace
}  // namespace vyn::store
