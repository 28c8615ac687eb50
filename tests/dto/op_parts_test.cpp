// The values nested in an operation request, read from raw JSON text as the request reader
// hands them over.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/dto/head_info.h"
#include "core/dto/op_parts.h"

namespace vyn::dto {
namespace {

using nlohmann::json;

// One value to read. written is the JSON the read value must produce through to_value; fault is
// the exact error text, used only when written is nullptr.
struct Case {
  const char* text;
  const char* written;  // nullptr: refused with `fault`
  const char* fault;
};

// Reader is a function passed as a template argument. It takes the parsed JSON and returns a
// result whose error can be printed and compared with a C string.
template <auto Reader>
void check(std::span<const Case> cases) {
  for (const auto& c : cases) {
    auto value = json::parse(c.text);
    auto got = Reader(value);
    if (c.written) {
      // The message, and so got.error(), is only evaluated when the assertion fails.
      ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error();
      EXPECT_EQ(to_value(*got), json::parse(c.written)) << c.text;
    } else {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error(), c.fault) << c.text;
    }
  }
}

// HeadInfo ignores unknown keys, including "Branch" beside "branch", and leaves missing keys null.
// Its array form needs exactly two elements, and elements are read before the length is judged, so
// [1,null,null] fails on the integer rather than on its length of 3.
TEST(OpParts, HeadInfo) {
  const Case cases[] = {
      {R"({})", R"({"branch":null,"hash":null})", nullptr},
      {R"({"branch":"main","extra":[1]})", R"({"branch":"main","hash":null})", nullptr},
      {R"({"Branch":5,"branch":null,"hash":"abc","zz":{}})", R"({"branch":null,"hash":"abc"})", nullptr},
      {R"(["main",null])", R"({"branch":"main","hash":null})", nullptr},
      {R"(null)", nullptr, "invalid type: null, expected struct HeadInfo"},
      {R"("main")", nullptr, "invalid type: string \"main\", expected struct HeadInfo"},
      {R"({"branch":5})", nullptr, "invalid type: integer `5`, expected a string"},
      {R"({"hash":false})", nullptr, "invalid type: boolean `false`, expected a string"},
      {R"(["main"])", nullptr, "invalid length 1, expected struct HeadInfo with 2 elements"},
      {R"(["main",null,null])", nullptr, "invalid length 3, expected 2 elements in sequence"},
      {R"([1,null,null])", nullptr, "invalid type: integer `1`, expected a string"},
  };
  check<read_head_info>(cases);
}

// Unlike HeadInfo, MergeTarget refuses unknown keys and requires both of its keys. kind takes a
// name or a one-key map such as {"commit":{}}, and both forms write back as the plain name.
TEST(OpParts, MergeTarget) {
  const Case cases[] = {
      {R"({"kind":"branch","name":"topic"})", R"({"kind":"branch","name":"topic"})", nullptr},
      {R"({"kind":{"commit":{}},"name":"abc"})", R"({"kind":"commit","name":"abc"})", nullptr},
      {R"(["remote","origin/x"])", R"({"kind":"remote","name":"origin/x"})", nullptr},
      {R"({"kind":"tag","name":"v1"})", nullptr,
       "unknown variant `tag`, expected one of `branch`, `remote`, `commit`"},
      {R"({"kind":"branch"})", nullptr, "missing field `name`"},
      {R"({})", nullptr, "missing field `kind`"},
      {R"({"kind":"branch","name":"x","hash":"abc"})", nullptr, "unknown field `hash`, expected `kind` or `name`"},
      {R"({"kind":"branch","name":null})", nullptr, "invalid type: null, expected a string"},
      {R"(null)", nullptr, "invalid type: null, expected struct MergeTarget"},
      {R"(["branch"])", nullptr, "invalid length 1, expected struct MergeTarget with 2 elements"},
      {R"(["branch","x",1])", nullptr, "invalid length 3, expected 2 elements in sequence"},
  };
  check<read_merge_target>(cases);
}

// Each of these value sets accepts a name, or a one-key map whose value is null or an empty
// object, and writes it back as the plain name. A value of 1 or a non-empty map is refused as not
// a unit; sequences, numbers and null are refused as neither string nor map.
TEST(OpParts, ValueSets) {
  const Case reset[] = {
      {R"("hard")", R"("hard")", nullptr},
      {R"({"hard":null})", R"("hard")", nullptr},
      {R"({"hard":{}})", R"("hard")", nullptr},
      {R"({"hard":1})", nullptr, "invalid type: integer `1`, expected unit"},
      {R"({"hard":{"x":null}})", nullptr, "invalid type: map, expected unit"},
      {R"({"Hard":1})", nullptr, "unknown variant `Hard`, expected one of `soft`, `mixed`, `hard`"},
      {R"({})", nullptr, "invalid value: map, expected map with a single key"},
      {R"({"soft":null,"hard":null})", nullptr, "invalid value: map, expected map with a single key"},
      {R"("Hard")", nullptr, "unknown variant `Hard`, expected one of `soft`, `mixed`, `hard`"},
      {R"(2)", nullptr, "invalid type: integer `2`, expected string or map"},
      {R"(null)", nullptr, "invalid type: null, expected string or map"},
      {R"(["hard"])", nullptr, "invalid type: sequence, expected string or map"},
  };
  check<read_reset_mode>(reset);
  const Case pull[] = {
      {R"("default")", R"("default")", nullptr},
      {R"({"merge":{}})", R"("merge")", nullptr},
      {R"({"rebase":null})", R"("rebase")", nullptr},
      {R"("Merge")", nullptr, "unknown variant `Merge`, expected one of `default`, `merge`, `rebase`"},
      {R"({"merge":null,"rebase":null})", nullptr, "invalid value: map, expected map with a single key"},
  };
  check<read_pull_mode>(pull);
  const Case target[] = {
      {R"("remote")", R"("remote")", nullptr},
      {R"(true)", nullptr, "invalid type: boolean `true`, expected string or map"},
  };
  check<read_target_kind>(target);
}

// Three shapes are accepted: existing alone, create together with at, or detach alone. Any other
// shape, including a form missing a key or carrying an extra one, gets the same message, which
// does not say which form came closest.
TEST(OpParts, WorktreeBranchForms) {
  constexpr const char* kNoMatch = "data did not match any variant of untagged enum WorktreeBranch";
  const Case cases[] = {
      {R"({"existing":"main"})", R"({"existing":"main"})", nullptr},
      {R"({"create":"topic","at":"abc"})", R"({"create":"topic","at":"abc"})", nullptr},
      {R"({"detach":"abc"})", R"({"detach":"abc"})", nullptr},
      {R"({"create":"topic"})", nullptr, kNoMatch},
      {R"({"existing":"main","at":"abc"})", nullptr, kNoMatch},
      {R"({"detach":5})", nullptr, kNoMatch},
      {R"({"detach":"abc","existing":"main"})", nullptr, kNoMatch},
      {R"({})", nullptr, kNoMatch},
      {R"(["main"])", nullptr, kNoMatch},
      {R"("main")", nullptr, kNoMatch},
      {R"(null)", nullptr, kNoMatch},
  };
  check<read_worktree_branch>(cases);
}

}  // namespace
}  // namespace vyn::dto
