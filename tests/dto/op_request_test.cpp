// Operation requests read from raw JSON text: every kind in its object and array forms, and the
// faults of each step in the order they are found.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/dto/op_request.h"

namespace vyn::dto {
namespace {

using nlohmann::json;

// Parses the text and reads it with OpRequest::deserialize directly, so the error is the reader's
// plain text with no command wrapper around it.
Read<OpRequest> read(const std::string& text) {
  auto value = json::parse(text);
  return OpRequest::deserialize(value);
}

// One request kind; variant is the name the length errors print after "OpRequest::".
struct KindCase {
  const char* variant;
  const char* object;  // every key given, so the record writes back as exactly this
  const char* array;   // the same values in declaration order
};

// The head most requests carry, and one that leaves things out.
#define HEAD R"({"branch":"main","hash":"abc"})"

// Table order must follow the order of the alternatives in OpRequest's body, since each case's
// position is compared with body.index(). The op names in this order match the list printed for an
// unknown variant.
const KindCase kKinds[] = {
    {"CheckoutBranch", R"({"op":"checkout_branch","branch":"main","fastForward":true,"expectWorktree":"/w"})",
     R"(["checkout_branch","main",true,"/w"])"},
    {"CheckoutRemote", R"({"op":"checkout_remote","remoteBranch":"origin/x","localName":"x","expectWorktree":"/w"})",
     R"(["checkout_remote","origin/x","x","/w"])"},
    {"CheckoutCommit", R"({"op":"checkout_commit","hash":"abc","expectWorktree":"/w"})",
     R"(["checkout_commit","abc","/w"])"},
    {"CreateBranch", R"({"op":"create_branch","name":"t","at":"abc","checkout":false,"expectWorktree":"/w"})",
     R"(["create_branch","t","abc",false,"/w"])"},
    {"RenameBranch", R"({"op":"rename_branch","branch":"a","newName":"b","expectWorktree":"/w"})",
     R"(["rename_branch","a","b","/w"])"},
    {"DeleteBranch", R"({"op":"delete_branch","branch":"a","expectWorktree":"/w"})",
     R"(["delete_branch","a","/w"])"},
    {"Merge",
     R"({"op":"merge","target":{"kind":"remote","name":"origin/x"},"noFf":true,"squash":false,"noCommit":false,"expectHead":)" HEAD R"(,"expectWorktree":"/w"})",
     R"(["merge",["remote","origin/x"],true,false,false,)" HEAD R"(,"/w"])"},
    {"Rebase", R"({"op":"rebase","onto":"main","expectHead":)" HEAD R"(,"expectWorktree":"/w"})",
     R"(["rebase","main",)" HEAD R"(,"/w"])"},
    {"CherryPick",
     R"({"op":"cherry_pick","hash":"abc","mainline":4294967295,"noCommit":true,"expectHead":)" HEAD R"(,"expectWorktree":"/w"})",
     R"(["cherry_pick","abc",4294967295,true,)" HEAD R"(,"/w"])"},
    {"Revert", R"({"op":"revert","hash":"abc","mainline":null,"expectHead":)" HEAD R"(,"expectWorktree":"/w"})",
     R"(["revert","abc",null,)" HEAD R"(,"/w"])"},
    {"Reset", R"({"op":"reset","hash":"abc","mode":"mixed","expectHead":)" HEAD R"(,"expectWorktree":"/w"})",
     R"(["reset","abc",{"mixed":null},)" HEAD R"(,"/w"])"},
    {"CreateTag", R"({"op":"create_tag","name":"v1","hash":"abc","message":"","expectWorktree":"/w"})",
     R"(["create_tag","v1","abc","","/w"])"},
    {"DeleteTag", R"({"op":"delete_tag","name":"v1","remote":"origin"})", R"(["delete_tag","v1","origin"])"},
    {"PushTag", R"({"op":"push_tag","name":"v1","remote":"origin"})", R"(["push_tag","v1","origin"])"},
    {"Push", R"({"op":"push","branch":"main","remote":"origin","to":null,"force":false})",
     R"(["push","main","origin",null,false])"},
    {"Pull", R"({"op":"pull","branch":"main","mode":"rebase","expectHead":{"branch":null,"hash":null},"expectWorktree":"/w"})",
     R"(["pull","main","rebase",[null,null],"/w"])"},
    {"FetchIntoLocal", R"({"op":"fetch_into_local","remoteBranch":"origin/main","localName":"main"})",
     R"(["fetch_into_local","origin/main","main"])"},
    {"DeleteRemoteBranch", R"({"op":"delete_remote_branch","remote":"origin","branch":"x"})",
     R"(["delete_remote_branch","origin","x"])"},
    {"StashSave", R"({"op":"stash_save","message":null,"includeUntracked":true,"expectWorktree":"/w"})",
     R"(["stash_save",null,true,"/w"])"},
    {"StashApply", R"({"op":"stash_apply","stash":"abc","expectWorktree":"/w"})",
     R"(["stash_apply","abc","/w"])"},
    {"StashPop", R"({"op":"stash_pop","stash":"abc","expectWorktree":"/w"})", R"(["stash_pop","abc","/w"])"},
    {"StashDrop", R"({"op":"stash_drop","stash":"abc","expectWorktree":"/w"})", R"(["stash_drop","abc","/w"])"},
    {"StashBranch", R"({"op":"stash_branch","stash":"abc","name":"b","expectWorktree":"/w"})",
     R"(["stash_branch","abc","b","/w"])"},
    {"Continue", R"({"op":"continue","evenWithMarkers":false,"expectHead":)" HEAD R"(,"expectWorktree":"/w"})",
     R"(["continue",false,)" HEAD R"(,"/w"])"},
    {"Abort", R"({"op":"abort","expectHead":)" HEAD R"(,"expectWorktree":"/w"})", R"(["abort",)" HEAD R"(,"/w"])"},
    {"Skip", R"({"op":"skip","expectHead":)" HEAD R"(,"commit":"abc","expectWorktree":"/w"})",
     R"(["skip",)" HEAD R"(,"abc","/w"])"},
    {"WorktreeAdd", R"({"op":"worktree_add","path":"/p","branch":{"detach":"abc"}})",
     R"(["worktree_add","/p",{"detach":"abc"}])"},
    {"WorktreeRemove", R"({"op":"worktree_remove","path":"/p","deleteBranch":true})",
     R"(["worktree_remove","/p",true])"},
    {"WorktreePrune", R"({"op":"worktree_prune"})", R"(["worktree_prune"])"},
    {"Commit",
     R"({"op":"commit","paths":["a.txt","b c"],"message":"m","push":true,"expectHead":)" HEAD R"(,"expectWorktree":"/w"})",
     R"(["commit",["a.txt","b c"],"m",true,)" HEAD R"(,"/w"])"},
};

#undef HEAD

// Each of the thirty kinds is read from its object and from its array, and both must write back
// the object exactly. Positional values map back to names: in ["reset","abc",{"mixed":null},...]
// the mode writes back as "mixed", and [null,null] as expectHead writes back as
// {"branch":null,"hash":null}.
TEST(OpRequest, ReadsEveryKindInBothForms) {
  // Thirty entries guard against a kind being left out of the loop below.
  ASSERT_EQ(std::size(kKinds), 30u);
  for (std::size_t kind = 0; kind < std::size(kKinds); ++kind) {
    const auto& c = kKinds[kind];
    const auto expected = json::parse(c.object);
    for (const char* form : {c.object, c.array}) {
      auto got = read(form);
      ASSERT_TRUE(got.has_value()) << form << ": " << got.error();
      // Both forms must select the same alternative, the one at this case's position in the table.
      EXPECT_EQ(got->body.index(), kind) << form;
      // op() returns the tag spelled as in the object form.
      EXPECT_EQ(got->op(), expected["op"].get<std::string>());
      EXPECT_EQ(to_value(*got), expected) << form;
    }
  }
}

// The key count excludes the tag. For checkout_branch, ["checkout_branch","main",true,"/w"] has 3
// keys. With 1 appended there are 4 values, and the error reads "invalid length 4, expected 3
// elements in sequence". With the last value removed there are 2, and it reads "invalid length 2,
// expected struct variant OpRequest::CheckoutBranch with 3 elements".
TEST(OpRequest, ShortAndLongArraysNameTheKind) {
  for (const auto& c : kKinds) {
    auto full = json::parse(c.array);
    // full.size() is at least 1 because every array starts with its op name.
    const std::size_t keys = full.size() - 1;

    auto longer = full;
    longer.push_back(1);
    auto got = OpRequest::deserialize(longer);
    ASSERT_FALSE(got.has_value()) << c.array;
    EXPECT_EQ(got.error(), "invalid length " + std::to_string(keys + 1) + ", expected " +
                               std::to_string(keys) + " elements in sequence");

    // worktree_prune has no keys, and removing its last element would remove the tag itself, so
    // only the longer array is checked.
    if (keys == 0) continue;
    auto shorter = full;
    // Drops only the last value, leaving the tag and the other keys in place.
    shorter.erase(shorter.end() - 1);
    got = OpRequest::deserialize(shorter);
    ASSERT_FALSE(got.has_value()) << c.array;
    EXPECT_EQ(got.error(), "invalid length " + std::to_string(keys - 1) +
                               ", expected struct variant OpRequest::" + c.variant + " with " +
                               std::to_string(keys) + " elements");
  }
}

// Optional keys may be left out or given as null, and both write back as null. An empty expectHead
// fills both of its keys with null.
TEST(OpRequest, ReadsLeftOutAndNullOptionalKeys) {
  struct Case {
    const char* request;
    const char* written;
  };
  // stash_save without message writes back "message":null, while "message":"" stays an empty
  // string, so a missing value and an empty one remain distinct.
  const Case cases[] = {
      {R"({"op":"stash_save","includeUntracked":false,"expectWorktree":"/w"})",
       R"({"op":"stash_save","message":null,"includeUntracked":false,"expectWorktree":"/w"})"},
      {R"({"op":"stash_save","message":"","includeUntracked":false,"expectWorktree":"/w"})",
       R"({"op":"stash_save","message":"","includeUntracked":false,"expectWorktree":"/w"})"},
      {R"({"op":"create_tag","name":"stable","hash":"abc","expectWorktree":"/w"})",
       R"({"op":"create_tag","name":"stable","hash":"abc","message":null,"expectWorktree":"/w"})"},
      {R"({"op":"cherry_pick","hash":"abc","noCommit":false,"expectHead":{},"expectWorktree":"/w"})",
       R"({"op":"cherry_pick","hash":"abc","mainline":null,"noCommit":false,"expectHead":{"branch":null,"hash":null},"expectWorktree":"/w"})"},
      {R"({"op":"delete_tag","name":"v1"})", R"({"op":"delete_tag","name":"v1","remote":null})"},
      {R"({"op":"push","branch":"main","remote":"origin","force":true})",
       R"({"op":"push","branch":"main","remote":"origin","to":null,"force":true})"},
      // content is not judged here
      {R"({"op":"commit","paths":[],"message":"","push":false,"expectHead":{},"expectWorktree":""})",
       R"({"op":"commit","paths":[],"message":"","push":false,"expectHead":{"branch":null,"hash":null},"expectWorktree":""})"},
      {R"({"op":"cherry_pick","hash":"abc","mainline":0,"noCommit":false,"expectHead":{},"expectWorktree":"/w"})",
       R"({"op":"cherry_pick","hash":"abc","mainline":0,"noCommit":false,"expectHead":{"branch":null,"hash":null},"expectWorktree":"/w"})"},
  };
  for (const auto& c : cases) {
    auto got = read(c.request);
    ASSERT_TRUE(got.has_value()) << c.request << ": " << got.error();
    EXPECT_EQ(to_value(*got), json::parse(c.written)) << c.request;
  }
}

// Only the first fault is reported, in a fixed order: the request's type, then op, then the
// members. op is judged wherever it stands, so {"branch":1,"op":"nope"} reports the unknown
// variant. Members are met in byte order: with "zzz", pull's branch type fault comes first, while
// with "aaa" the unknown key comes first. Missing keys are judged only after the given ones, so a
// cherry_pick without noCommit still reports its mainline of -1.
TEST(OpRequest, RefusesWithTheFirstFault) {
  struct Case {
    const char* request;
    const char* fault;
  };
  // In the array form the first element is the op, so [] reports a missing op and [null] a bad
  // identifier. Later elements are read one by one before the length is judged, so
  // ["checkout_branch","main","yes"] fails on "yes". ["stash_save","msg","/w"] takes "/w" as
  // includeUntracked and fails as not a boolean. ["abort",{}] reads {} as the head and then fails
  // on length.
  const Case cases[] = {
      // the request itself and its "op"
      {R"("push")", "invalid type: string \"push\", expected internally tagged enum OpRequest"},
      {R"(null)", "invalid type: null, expected internally tagged enum OpRequest"},
      {R"({"branch":"main"})", "missing field `op`"},
      {R"([])", "missing field `op`"},
      {R"({"op":3})", "invalid type: integer `3`, expected variant identifier"},
      {R"([null])", "invalid type: null, expected variant identifier"},
      {R"({"op":"Push"})",
       "unknown variant `Push`, expected one of `checkout_branch`, `checkout_remote`, "
       "`checkout_commit`, `create_branch`, `rename_branch`, `delete_branch`, `merge`, "
       "`rebase`, `cherry_pick`, `revert`, `reset`, `create_tag`, `delete_tag`, `push_tag`, "
       "`push`, `pull`, `fetch_into_local`, `delete_remote_branch`, `stash_save`, "
       "`stash_apply`, `stash_pop`, `stash_drop`, `stash_branch`, `continue`, `abort`, `skip`, "
       "`worktree_add`, `worktree_remove`, `worktree_prune`, `commit`"},
      // a fault of "op" comes before a faulty member that sorts before it
      {R"({"branch":1,"op":"nope"})",
       "unknown variant `nope`, expected one of `checkout_branch`, `checkout_remote`, "
       "`checkout_commit`, `create_branch`, `rename_branch`, `delete_branch`, `merge`, "
       "`rebase`, `cherry_pick`, `revert`, `reset`, `create_tag`, `delete_tag`, `push_tag`, "
       "`push`, `pull`, `fetch_into_local`, `delete_remote_branch`, `stash_save`, "
       "`stash_apply`, `stash_pop`, `stash_drop`, `stash_branch`, `continue`, `abort`, `skip`, "
       "`worktree_add`, `worktree_remove`, `worktree_prune`, `commit`"},
      // unknown keys, met in byte order, before missing keys
      {R"({"op":"worktree_prune","force":true})", "unknown field `force`, there are no fields"},
      {R"({"op":"abort","expectHead":{},"expectWorktree":"/w","alpha":1,"zeta":2})",
       "unknown field `alpha`, expected `expectHead` or `expectWorktree`"},
      {R"({"op":"abort","expectHead":{},"expectWorktree":"/w","Zeta":1,"alpha":2})",
       "unknown field `Zeta`, expected `expectHead` or `expectWorktree`"},
      {R"({"op":"merge","unknown":1})",
       "unknown field `unknown`, expected one of `target`, `noFf`, `squash`, `noCommit`, "
       "`expectHead`, `expectWorktree`"},
      {R"({"op":"checkout_branch","branchName":"main"})",
       "unknown field `branchName`, expected one of `branch`, `fastForward`, `expectWorktree`"},
      {R"({"op":"checkout_commit","x":1})", "unknown field `x`, expected `hash` or `expectWorktree`"},
      {R"({"op":"pull","branch":1,"zzz":0})", "invalid type: integer `1`, expected a string"},
      {R"({"op":"pull","branch":1,"aaa":0})",
       "unknown field `aaa`, expected one of `branch`, `mode`, `expectHead`, `expectWorktree`"},
      // missing keys, in declaration order
      {R"({"op":"merge"})", "missing field `target`"},
      {R"({"op":"pull","branch":"main"})", "missing field `mode`"},
      {R"({"op":"checkout_branch","branch":"main","fastForward":false})", "missing field `expectWorktree`"},
      {R"({"op":"stash_save","expectWorktree":"/w"})", "missing field `includeUntracked`"},
      {R"({"op":"commit","push":true})", "missing field `paths`"},
      // values of the wrong type
      {R"({"op":"checkout_branch","branch":"main","fastForward":null,"expectWorktree":"/w"})",
       "invalid type: null, expected a boolean"},
      {R"({"op":"checkout_branch","branch":"main","fastForward":"false","expectWorktree":"/w"})",
       "invalid type: string \"false\", expected a boolean"},
      {R"({"op":"continue","evenWithMarkers":"true","expectHead":{},"expectWorktree":"/w"})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"op":"stash_apply","stash":null,"expectWorktree":"/w"})", "invalid type: null, expected a string"},
      {R"({"op":"stash_save","message":5,"includeUntracked":true,"expectWorktree":"/w"})",
       "invalid type: integer `5`, expected a string"},
      {R"({"op":"commit","paths":"a.txt"})", "invalid type: string \"a.txt\", expected a sequence"},
      {R"({"op":"commit","paths":["a.txt",1]})", "invalid type: integer `1`, expected a string"},
      {R"({"op":"cherry_pick","hash":"abc","mainline":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"op":"cherry_pick","hash":"abc","mainline":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"op":"cherry_pick","hash":"abc","mainline":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"op":"revert","hash":"abc","mainline":2.0})", "invalid type: floating point `2.0`, expected u32"},
      {R"({"op":"revert","hash":"abc","mainline":"1"})", "invalid type: string \"1\", expected u32"},
      // the worktree branch: the forms' own faults are not told
      {R"({"op":"worktree_add","path":"/p","branch":{"create":"topic"}})",
       "data did not match any variant of untagged enum WorktreeBranch"},
      // array form: a faulty element before the length is judged
      {R"(["abort",{}])", "invalid length 1, expected struct variant OpRequest::Abort with 2 elements"},
      {R"(["checkout_branch","main",true])",
       "invalid length 2, expected struct variant OpRequest::CheckoutBranch with 3 elements"},
      {R"(["checkout_branch","main",true,"/w",1])", "invalid length 4, expected 3 elements in sequence"},
      {R"(["checkout_branch","main","yes"])", "invalid type: string \"yes\", expected a boolean"},
      {R"(["stash_save","msg","/w"])", "invalid type: string \"/w\", expected a boolean"},
      {R"(["worktree_prune",null])", "invalid length 1, expected 0 elements in sequence"},
  };
  // Every case must be refused; one that reads successfully stops the test here.
  for (const auto& c : cases) {
    auto got = read(c.request);
    ASSERT_FALSE(got.has_value()) << c.request;
    // The error is the fault text alone, compared verbatim.
    EXPECT_EQ(got.error(), c.fault) << c.request;
  }
}

}  // namespace
}  // namespace vyn::dto
