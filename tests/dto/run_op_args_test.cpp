// The run_op arguments: the client number read on its own, the confirmations, and the
// arguments as a whole.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/dispatch_args.h"
#include "core/dto/run_op_args.h"

namespace vyn::dto {
namespace {

using nlohmann::json;

// A request that reads, for rows about the other members.
constexpr const char* kAbort = R"({"op":"abort","expectHead":{},"expectWorktree":"/w"})";

// Builds full run_op arguments around kAbort with the given text spliced in raw as the confirmed
// member, so each row changes only the confirmations; for example with_confirmed("[]") ends in
// ,"confirmed":[]}.
std::string with_confirmed(const char* confirmed) {
  return std::string(R"({"repoId":1,"clientId":"c","clientSeq":7,"request":)") + kAbort +
         R"(,"confirmed":)" + confirmed + "}";
}

// RunOpNumber::from_value looks only at repoId, clientId and clientSeq: a wrong request or
// confirmed and unknown names such as Extra are ignored, and a three-element array is read by
// position as repoId, clientId, clientSeq.
TEST(RunOpNumber, ReadsLenientlyFromAnyArguments) {
  struct Case {
    const char* args;
    const char* written;  // nullptr: the fault below
    const char* fault;
  };
  // The first two rows write back the same object, so the object and array forms agree; the other
  // rows pin the exact fault text, including refusing 1.0 for repoId and -1 for clientSeq.
  const Case cases[] = {
      {R"({"repoId":1,"clientId":"c","clientSeq":7,"request":5,"confirmed":"no","Extra":[1]})",
       R"({"clientId":"c","clientSeq":7,"repoId":1})", nullptr},
      {R"([1,"c",7])", R"({"clientId":"c","clientSeq":7,"repoId":1})", nullptr},
      {R"({"repoId":1,"clientSeq":7})", nullptr, "missing field `clientId`"},
      {R"({"request":{}})", nullptr, "missing field `repoId`"},
      {R"({"repoId":1,"clientId":"c","clientSeq":-1})", nullptr, "invalid value: integer `-1`, expected u64"},
      {R"({"repoId":1.0,"clientId":"c","clientSeq":1})", nullptr,
       "invalid type: floating point `1.0`, expected u32"},
      {R"({"repoId":1,"clientId":7,"clientSeq":1})", nullptr, "invalid type: integer `7`, expected a string"},
      {R"([1,"c"])", nullptr, "invalid length 2, expected struct RunOpNumber with 3 elements"},
      {R"([1,"c",7,8])", nullptr, "invalid length 4, expected fewer elements in array"},
      {R"("c")", nullptr, "invalid type: string \"c\", expected struct RunOpNumber"},
      {R"(null)", nullptr, "invalid type: null, expected struct RunOpNumber"},
  };
  // A row with written must succeed, and its to_value is compared with the parsed written JSON, so
  // key order in the text does not matter; any other row must fail with exactly its fault.
  for (const auto& c : cases) {
    auto got = RunOpNumber::from_value(json::parse(c.args));
    if (c.written) {
      // ASSERT ends the test here on failure, so *got below is never dereferenced on an error.
      ASSERT_TRUE(got.has_value()) << c.args << ": " << got.error();
      EXPECT_EQ(to_value(*got), json::parse(c.written)) << c.args;
    } else {
      ASSERT_FALSE(got.has_value()) << c.args;
      EXPECT_EQ(got.error(), c.fault) << c.args;
    }
  }
}

// These are the accepted forms of the confirmed list, read through the dispatcher and written
// back: kind as a string or as a single-key map whose value is null, an omitted token written as
// null, and an element given as a two-element array of kind and token.
TEST(RunOpArgs, ReadsConfirmations) {
  struct Case {
    const char* confirmed;
    const char* written;
  };
  const Case cases[] = {
      {R"([])", R"([])"},
      {R"([{"kind":"force_push","token":null}])", R"([{"kind":"force_push","token":null}])"},
      {R"([{"kind":{"force_push":null}}])", R"([{"kind":"force_push","token":null}])"},
      {R"([{"kind":"drop_stash","token":"abc\nmain"}])", R"([{"kind":"drop_stash","token":"abc\nmain"}])"},
      {R"([["prune_worktrees_loses_commits","t"],{"kind":"abort"}])",
       R"([{"kind":"prune_worktrees_loses_commits","token":"t"},{"kind":"abort","token":null}])"},
  };
  for (const auto& c : cases) {
    // read_args_as_json reads the whole run_op arguments, so these rows also rely on the rest of
    // with_confirmed being valid.
    auto got = dispatch::read_args_as_json("run_op", json::parse(with_confirmed(c.confirmed)));
    ASSERT_TRUE(got.has_value()) << c.confirmed << ": " << got.error().detail.value_or("");
    EXPECT_EQ((*got)["confirmed"], json::parse(c.written)) << c.confirmed;
  }
}

// Each refused list yields this exact detail: a non-array, a missing kind, unknown fields (matched
// by case, so Note is refused like note), a non-string token, a map kind with no key or a non-null
// value, a variant that differs only in case, arrays of the wrong length, and a bare string
// element.
TEST(RunOpArgs, RefusesConfirmations) {
  struct Case {
    const char* confirmed;
    const char* detail;
  };
  const Case cases[] = {
      {R"(null)", "invalid type: null, expected a sequence"},
      {R"({"kind":"abort"})", "invalid type: map, expected a sequence"},
      {R"([{"token":"t"}])", "missing field `kind`"},
      {R"([{"kind":"force_push","note":1}])", "unknown field `note`, expected `kind` or `token`"},
      {R"([{"kind":"abort","Note":1}])", "unknown field `Note`, expected `kind` or `token`"},
      {R"([{"kind":"abort","token":5}])", "invalid type: integer `5`, expected a string"},
      {R"([{"kind":{"force_push":{}}}])", "invalid type: map, expected unit"},
      {R"([{"kind":{"force_push":1}}])", "invalid type: integer `1`, expected unit"},
      {R"([{"kind":{}}])", "invalid value: map, expected map with a single key"},
      {R"([{"kind":null}])", "invalid type: null, expected string or map"},
      {R"([{"kind":"Force_push"}])",
       "unknown variant `Force_push`, expected one of `force_push`, `hard_reset`, "
       "`delete_unmerged_branch`, `delete_remote_branch`, `drop_stash`, `abort`, "
       "`skip_discards`, `remove_worktree_with_work`, `remove_worktree_ignored_files`, "
       "`delete_unmerged_branch_with_worktree`, `prune_worktrees`, "
       "`prune_worktrees_loses_commits`"},
      {R"([["abort"]])", "invalid length 1, expected struct Confirmed with 2 elements"},
      {R"([["abort",null,1]])", "invalid length 3, expected fewer elements in array"},
      {R"(["abort"])", "invalid type: string \"abort\", expected struct Confirmed"},
  };
  for (const auto& c : cases) {
    auto got = dispatch::read_args_as_json("run_op", json::parse(with_confirmed(c.confirmed)));
    ASSERT_FALSE(got.has_value()) << c.confirmed;
    EXPECT_EQ(got.error().detail, c.detail) << c.confirmed;
  }
}

// Whether the number is known when the whole reading fails decides whether the dispatcher
// can release it.
TEST(RunOpArgs, KeepsTheNumberWhenTheWholeReadingFails) {
  // number_read says whether parse_run_op_args still reports repoId, clientId and clientSeq when
  // the whole arguments are refused; only the row with clientSeq -1 loses them, because there the
  // number's own reading fails.
  struct Case {
    const char* args;
    bool number_read;
    const char* detail;
  };
  const Case cases[] = {
      {R"({"repoId":1,"clientId":"c","clientSeq":7,"confirmed":[],"request":5})", true,
       "invalid type: integer `5`, expected internally tagged enum OpRequest"},
      {R"({"repoId":1,"clientId":"c","clientSeq":7,"request":{"op":"worktree_prune"}})", true,
       "missing field `confirmed`"},
      {R"({"repoId":1,"clientId":"c","clientSeq":-1,"confirmed":[],"request":{"op":"worktree_prune"}})",
       false, "invalid value: integer `-1`, expected u64"},
      {R"({"repoId":1,"clientId":"c","clientSeq":7,"confirmed":[],"request":{"op":"worktree_prune"},"extra":0})",
       true, "unknown field `extra`, expected one of `repoId`, `request`, `confirmed`, `clientId`, `clientSeq`"},
      // the whole arguments are never read from an array, though the number is
      {R"([1,"c",7])", true, "expected a JSON object, got [1,\"c\",7]"},
  };
  for (const auto& c : cases) {
    // The result has two parts that are checked separately: number, an optional, and args, whose
    // error must be the bad_request "Bad arguments for run_op" with this row's detail.
    auto got = dispatch::parse_run_op_args(json::parse(c.args));
    EXPECT_EQ(got.number.has_value(), c.number_read) << c.args;
    // Testing got.number as well keeps a wrong number_read from dereferencing an empty optional;
    // 1, "c" and 7 are the values shared by every row that reads the number.
    if (c.number_read && got.number) {
      EXPECT_EQ(got.number->repo_id, 1u);
      EXPECT_EQ(got.number->client_id, "c");
      EXPECT_EQ(got.number->client_seq, 7u);
    }
    ASSERT_FALSE(got.args.has_value()) << c.args;
    EXPECT_EQ(got.args.error(),
              CoreError::make(ErrorCode::bad_request, "Bad arguments for run_op", c.detail))
        << c.args;
  }
}

// Values nested far deeper than any request needs: what the readers skip or refuse by its type
// alone is never walked, so it cannot exhaust the stack.
TEST(RunOpArgs, DeeplyNestedValuesAreJudgedByTheirTypeAlone) {
  // This is one valid array nested 100000 levels deep, spliced below into expectHead, into a
  // branch member, or into the at member.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  struct Case {
    std::string request;
    const char* detail;  // nullptr: reads
  };
  // In the first row the deep value sits under an extra key of expectHead and the request still
  // reads; in the other two it stands where WorktreeBranch wants other types, and the refusal is
  // the untagged-enum message.
  const Case cases[] = {
      {R"({"op":"abort","expectHead":{"x":)" + deep + R"(},"expectWorktree":"/w"})", nullptr},
      {R"({"op":"worktree_add","path":"/p","branch":{"existing":)" + deep + "}}",
       "data did not match any variant of untagged enum WorktreeBranch"},
      {R"({"op":"worktree_add","path":"/p","branch":{"create":"t","at":)" + deep + "}}",
       "data did not match any variant of untagged enum WorktreeBranch"},
  };
  for (const auto& c : cases) {
    auto got = dispatch::parse_run_op_args(json::parse(
        R"({"repoId":1,"clientId":"c","clientSeq":7,"confirmed":[],"request":)" + c.request + "}"));
    // substr(0, 60) keeps the failure message from printing the deep nesting.
    ASSERT_TRUE(got.number.has_value()) << c.request.substr(0, 60);
    EXPECT_EQ(got.number->client_seq, 7u);
    if (!c.detail) {
      EXPECT_TRUE(got.args.has_value()) << got.args.error().detail.value_or("");
    } else {
      ASSERT_FALSE(got.args.has_value());
      EXPECT_EQ(got.args.error().detail, c.detail);
    }
  }
}

// This is one full successful read: the members come in a different order, confirmed holds one
// hard_reset with token x, and the request must land in the Reset alternative with mode hard and
// expect_head built from branch and hash.
TEST(RunOpArgs, ReadsTheWholeArguments) {
  auto got = dispatch::parse_run_op_args(json::parse(
      R"({"clientSeq":3,"clientId":"page","repoId":2,"confirmed":[{"kind":"hard_reset","token":"x"}],)"
      R"("request":{"op":"reset","hash":"abc","mode":"hard","expectHead":{"branch":"main","hash":"abc"},"expectWorktree":"/w"}})"));
  ASSERT_TRUE(got.args.has_value()) << got.args.error().detail.value_or("");
  ASSERT_TRUE(got.number.has_value());
  const auto& args = *got.args;
  EXPECT_EQ(args.repo_id, 2u);
  EXPECT_EQ(args.client_id, "page");
  EXPECT_EQ(args.client_seq, 3u);
  ASSERT_EQ(args.confirmed.size(), 1u);
  EXPECT_EQ(args.confirmed[0], (Confirmed{DangerKind::hard_reset, "x"}));
  // get_if gives nullptr when body holds a different op, and ASSERT_NE turns that into a failure
  // before reset is used.
  const auto* reset = std::get_if<OpRequest::Reset>(&args.request.body);
  ASSERT_NE(reset, nullptr);
  EXPECT_EQ(reset->mode, ResetMode::hard);
  EXPECT_EQ(reset->expect_head, (git::HeadInfo{"main", "abc"}));
}

}  // namespace
}  // namespace vyn::dto
