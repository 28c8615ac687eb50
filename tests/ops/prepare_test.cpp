// Preparing requests: the checks that need no repository, in each kind's order, the titles, and
// the questions the operation body asks of a request.
#include "core/ops/prepare.h"

#include <gtest/gtest.h>

#include "tests/ops/op_fixture.h"

namespace vyn::ops {
namespace {

using nlohmann::json;
using testing::request;
using K = git::progress::InProgressKind;

// kHash is forty lowercase hex characters, the length of a SHA-1 commit hash; kHash64 is
// sixty-four, the SHA-256 length. Both must pass as full hashes, while the uppercase
// forty-character hash in the refusal cases does not.
const std::string kHash(40, 'a');
const std::string kHash64(64, 'b');
// The expectHead value that several kinds require. The branch named in a title comes from the
// TitleContext, not from here: with the detached context the merge title reads "into detached
// HEAD" although kHead says main.
const json kHead = {{"branch", "main"}, {"hash", kHash}};

// Every test goes through the same path: the JSON is wrapped by the fixture's request helper, then
// parsed and checked by prepare.
Result<PreparedOp> prepared(const json& value) { return prepare(request(value)); }

// The default context is branch main with nothing in progress. A refusal is reported as a
// non-fatal failure and an empty title is returned, so the caller's EXPECT_EQ fails as well
// instead of reading a value from an error.
std::string title_of(const json& value, TitleContext ctx = {"main", std::nullopt}) {
  auto op = prepared(value);
  if (!op) {
    ADD_FAILURE() << op.error().message;
    return {};
  }
  return op->title(ctx);
}

// Each request has a bad field, and where several are bad the first one checked must be named. The
// checkout_remote case carries both remoteBranch "-x" and localName "bad..name", and it must
// report the remote branch and not the name. Hashes must be exactly forty or sixty-four lowercase
// characters, so eight, forty-one and uppercase are refused. An empty ticked list is nothing_to_do
// rather than bad_request.
TEST(Prepare, RefusesTheFirstFieldThatFails) {
  // An empty message means the wording is not compared. Only the delete_tag case uses this,
  // because its bad_name refusal comes from the name rules.
  struct Case {
    json request;
    ErrorCode code;
    std::string message;
  } cases[] = {
      {{{"op", "checkout_branch"}, {"branch", ""}, {"fastForward", false}, {"expectWorktree", "/w"}},
       ErrorCode::bad_request, "“” is not a branch."},
      {{{"op", "checkout_branch"}, {"branch", "-f"}, {"fastForward", false}, {"expectWorktree", "/w"}},
       ErrorCode::bad_request, "“-f” is not a branch."},
      {{{"op", "checkout_remote"}, {"remoteBranch", "-x"}, {"localName", "bad..name"},
        {"expectWorktree", "/w"}},
       ErrorCode::bad_request, "“-x” is not a remote branch."},
      {{{"op", "checkout_commit"}, {"hash", "abcdef12"}, {"expectWorktree", "/w"}},
       ErrorCode::bad_request, "“abcdef12” is not a full commit hash."},
      {{{"op", "checkout_commit"}, {"hash", std::string(40, 'A')}, {"expectWorktree", "/w"}},
       ErrorCode::bad_request, "“" + std::string(40, 'A') + "” is not a full commit hash."},
      {{{"op", "create_branch"}, {"name", "ok"}, {"at", kHash + "0"}, {"checkout", false},
        {"expectWorktree", "/w"}},
       ErrorCode::bad_request, "“" + kHash + "0” is not a full commit hash."},
      {{{"op", "cherry_pick"}, {"hash", kHash}, {"mainline", 0}, {"noCommit", false},
        {"expectHead", kHead}, {"expectWorktree", "/w"}},
       ErrorCode::bad_request, "A merge's parents are numbered from 1."},
      {{{"op", "create_tag"}, {"name", "v1"}, {"hash", kHash}, {"message", " \n\t"},
        {"expectWorktree", "/w"}},
       ErrorCode::bad_request, "An annotated tag needs a message."},
      {{{"op", "create_tag"}, {"name", "v1"}, {"hash", kHash}, {"message", ""},
        {"expectWorktree", "/w"}},
       ErrorCode::bad_request, "An annotated tag needs a message."},
      {{{"op", "merge"}, {"target", {{"kind", "remote"}, {"name", "-origin/x"}}}, {"noFf", false},
        {"squash", false}, {"noCommit", false}, {"expectHead", kHead}, {"expectWorktree", "/w"}},
       ErrorCode::bad_request, "“-origin/x” is not a branch."},
      {{{"op", "merge"}, {"target", {{"kind", "commit"}, {"name", "main"}}}, {"noFf", false},
        {"squash", false}, {"noCommit", false}, {"expectHead", kHead}, {"expectWorktree", "/w"}},
       ErrorCode::bad_request, "“main” is not a full commit hash."},
      {{{"op", "worktree_add"}, {"path", "   "}, {"branch", {{"existing", "main"}}}},
       ErrorCode::bad_request, "“   ” is not a folder path."},
      {{{"op", "worktree_add"}, {"path", std::string("a\0b", 3)}, {"branch", {{"existing", "main"}}}},
       ErrorCode::bad_request, "“" + std::string("a\0b", 3) + "” is not a folder path."},
      {{{"op", "worktree_add"}, {"path", "/w2"}, {"branch", {{"create", "x"}, {"at", "abc"}}}},
       ErrorCode::bad_request, "“abc” is not a full commit hash."},
      {{{"op", "worktree_remove"}, {"path", ""}, {"deleteBranch", false}},
       ErrorCode::bad_request, "“” is not a folder path."},
      {{{"op", "delete_tag"}, {"name", "v..1"}, {"remote", "origin"}}, ErrorCode::bad_name, ""},
      {{{"op", "push"}, {"branch", "main"}, {"remote", "-o"}, {"to", nullptr}, {"force", false}},
       ErrorCode::bad_request, "“-o” is not a remote."},
      {{{"op", "commit"}, {"paths", json::array()}, {"message", "m"}, {"push", false},
        {"expectHead", kHead}, {"expectWorktree", "/w"}},
       ErrorCode::nothing_to_do, "Nothing to commit: no file is ticked."},
      {{{"op", "commit"}, {"paths", {"a"}}, {"message", "  \n"}, {"push", false},
        {"expectHead", kHead}, {"expectWorktree", "/w"}},
       ErrorCode::bad_request, "A commit needs a message."},
      {{{"op", "commit"}, {"paths", {"a", "../b"}}, {"message", "m"}, {"push", false},
        {"expectHead", kHead}, {"expectWorktree", "/w"}},
       ErrorCode::bad_request, "“../b” is not a path in the worktree."},
      {{{"op", "skip"}, {"expectHead", kHead}, {"commit", "HEAD"}, {"expectWorktree", "/w"}},
       ErrorCode::bad_request, "“HEAD” is not a full commit hash."},
  };
  // ASSERT_FALSE ends the test at the first accepted case, because op.error() must not be read
  // from a success.
  for (const auto& c : cases) {
    auto op = prepared(c.request);
    ASSERT_FALSE(op) << c.request.dump();
    EXPECT_EQ(op.error().code, c.code) << c.request.dump();
    if (!c.message.empty()) {
      EXPECT_EQ(op.error().message, c.message) << c.request.dump();
    }
    // These refusals are made before any repository is read, and they carry a message but no
    // detail.
    EXPECT_FALSE(op.error().detail) << c.request.dump();
  }
}

// The hash here is valid, so the branch name is the first field to fail. Name checks answer
// bad_name, not bad_request, and their wording includes the rule broken, here "two dots in a row".
TEST(Prepare, NameRefusalsKeepTheirOwnCodeAndWording) {
  auto op = prepared({{"op", "create_branch"}, {"name", "a..b"}, {"at", kHash}, {"checkout", false},
                      {"expectWorktree", "/w"}});
  ASSERT_FALSE(op);
  EXPECT_EQ(op.error().code, ErrorCode::bad_name);
  EXPECT_EQ(op.error().message, "“a..b” can't be a branch name: it can't contain two dots in a row.");
}

// Each of these must prepare successfully. A null mainline is accepted and 1 is the lowest parent
// number. A null tag message passes while a blank one is refused, and text with spaces around it
// is accepted. The name "v..1" is refused with a remote but accepted without one. Doubled slashes,
// a trailing slash and "." segments in commit paths are not refused, unlike "..".
TEST(Prepare, AcceptsWhatOnlyLooksOdd) {
  const json accepted[] = {
      {{"op", "checkout_commit"}, {"hash", kHash64}, {"expectWorktree", "/w"}},
      {{"op", "cherry_pick"}, {"hash", kHash}, {"mainline", nullptr}, {"noCommit", false},
       {"expectHead", kHead}, {"expectWorktree", "/w"}},
      {{"op", "cherry_pick"}, {"hash", kHash}, {"mainline", 1}, {"noCommit", false},
       {"expectHead", kHead}, {"expectWorktree", "/w"}},
      {{"op", "create_tag"}, {"name", "v1"}, {"hash", kHash}, {"message", nullptr},
       {"expectWorktree", "/w"}},
      {{"op", "create_tag"}, {"name", "v1"}, {"hash", kHash}, {"message", "  note  "},
       {"expectWorktree", "/w"}},
      // Without a remote only emptiness and a leading dash are looked at.
      {{"op", "delete_tag"}, {"name", "v..1"}, {"remote", nullptr}},
      {{"op", "commit"}, {"paths", {"a//b/", "a/./c"}}, {"message", "m"}, {"push", false},
       {"expectHead", kHead}, {"expectWorktree", "/w"}},
  };
  // EXPECT rather than ASSERT, so every value is tried and each failure prints its JSON.
  for (const auto& value : accepted) EXPECT_TRUE(prepared(value)) << value.dump();
}

// Hashes are shown by their first eight characters (aaaaaaaa). A push with a null "to" targets the
// branch's own name on the remote, and force adds a prefix. Counts pick "file" for 1 and "files"
// otherwise.
TEST(Prepare, TitlesNameTheRequestAsTheUserWillReadIt) {
  const TitleContext detached{"detached HEAD", std::nullopt};
  EXPECT_EQ(title_of({{"op", "checkout_commit"}, {"hash", kHash}, {"expectWorktree", "/w"}}),
            "Check out aaaaaaaa");
  EXPECT_EQ(title_of({{"op", "create_branch"}, {"name", "x"}, {"at", kHash}, {"checkout", true},
                      {"expectWorktree", "/w"}}),
            "Create and check out branch x");
  EXPECT_EQ(title_of({{"op", "push"}, {"branch", "main"}, {"remote", "origin"}, {"to", nullptr},
                      {"force", false}}),
            "Push main to origin/main");
  EXPECT_EQ(title_of({{"op", "push"}, {"branch", "main"}, {"remote", "origin"}, {"to", "rel"},
                      {"force", true}}),
            "Force push main to origin/rel");
  EXPECT_EQ(title_of({{"op", "merge"}, {"target", {{"kind", "commit"}, {"name", kHash}}},
                      {"noFf", false}, {"squash", false}, {"noCommit", false},
                      {"expectHead", kHead}, {"expectWorktree", "/w"}},
                     detached),
            "Merge aaaaaaaa into detached HEAD");
  EXPECT_EQ(title_of({{"op", "reset"}, {"hash", kHash}, {"mode", "hard"}, {"expectHead", kHead},
                      {"expectWorktree", "/w"}}),
            "Reset main to aaaaaaaa (hard)");
  // The onto text is not trimmed: " up " yields "onto  up " with two spaces.
  EXPECT_EQ(title_of({{"op", "rebase"}, {"onto", " up "}, {"expectHead", kHead},
                      {"expectWorktree", "/w"}}),
            "Rebase main onto  up ");
  // The titles of continue, abort and skip depend on the in-progress kind in the context. With
  // none the title is the bare verb; with a kind it is named, as in "Continue the cherry-pick".
  const json cont = {{"op", "continue"}, {"evenWithMarkers", false}, {"expectHead", kHead},
                     {"expectWorktree", "/w"}};
  EXPECT_EQ(title_of(cont), "Continue");
  EXPECT_EQ(title_of(cont, {"main", K::cherry_pick}), "Continue the cherry-pick");
  EXPECT_EQ(title_of({{"op", "abort"}, {"expectHead", kHead}, {"expectWorktree", "/w"}},
                     {"main", K::rebase}),
            "Abort the rebase");
  const json skip = {{"op", "skip"}, {"expectHead", kHead}, {"commit", kHash},
                     {"expectWorktree", "/w"}};
  EXPECT_EQ(title_of(skip), "Skip");
  EXPECT_EQ(title_of(skip, {"main", K::rebase}), "Skip a commit of the rebase");
  EXPECT_EQ(title_of({{"op", "commit"}, {"paths", {"a"}}, {"message", "m"}, {"push", false},
                      {"expectHead", kHead}, {"expectWorktree", "/w"}}),
            "Commit 1 file on main");
  // A commit with push true gains "and push" at the end of its title.
  EXPECT_EQ(title_of({{"op", "commit"}, {"paths", {"a", "b", "c"}}, {"message", "m"},
                      {"push", true}, {"expectHead", kHead}, {"expectWorktree", "/w"}}),
            "Commit 3 files on main and push");
  EXPECT_EQ(title_of({{"op", "worktree_remove"}, {"path", "../w"}, {"deleteBranch", true}}),
            "Remove worktree ../w and its branch");
  EXPECT_EQ(title_of({{"op", "delete_tag"}, {"name", "v1"}, {"remote", "up"}}),
            "Delete tag v1 here and on up");
  EXPECT_EQ(title_of({{"op", "stash_branch"}, {"stash", kHash}, {"name", "s"},
                      {"expectWorktree", "/w"}}),
            "Create branch s from stash aaaaaaaa");
}

// The second argument of expected_head and blocked_by_conflicts is the checked-out branch, or
// nullopt when there is none. expected_head gives the HEAD check a request needs, if any, with a
// strict flag.
TEST(Prepare, RequestQueries) {
  const auto pull = [](const char* branch, json head) {
    return request({{"op", "pull"}, {"branch", branch}, {"mode", "default"},
                    {"expectHead", std::move(head)}, {"expectWorktree", "/w"}});
  };
  const json other_head = {{"branch", "other"}, {"hash", nullptr}};
  // A pull of a branch that is neither checked out nor the one the page saw: no HEAD check, not
  // held back by conflicts.
  const auto foreign = pull("topic", other_head);
  // A pull of "topic" while main is checked out and the page saw "other": there is no HEAD check
  // and no block by conflicts.
  EXPECT_FALSE(expected_head(foreign, std::string("main")));
  EXPECT_FALSE(blocked_by_conflicts(foreign, std::string("main")));
  // The current branch: checked, not strictly.
  const auto own = pull("main", other_head);
  // A pull of the checked-out branch is checked, but not strictly (the page's hash here is null),
  // and conflicts block it.
  auto expected = expected_head(own, std::string("main"));
  ASSERT_TRUE(expected);
  EXPECT_FALSE(expected->strict);
  EXPECT_TRUE(blocked_by_conflicts(own, std::string("main")));
  // The branch the page saw checked out.
  EXPECT_TRUE(expected_head(pull("other", other_head), std::nullopt));

  const auto reset = request({{"op", "reset"}, {"hash", kHash}, {"mode", "soft"},
                              {"expectHead", kHead}, {"expectWorktree", "/w"}});
  // A reset's check is strict, and a reset is not held back by conflicts.
  ASSERT_TRUE(expected_head(reset, std::nullopt));
  EXPECT_TRUE(expected_head(reset, std::nullopt)->strict);
  EXPECT_FALSE(blocked_by_conflicts(reset, std::nullopt));
  const auto checkout = request({{"op", "checkout_branch"}, {"branch", "x"},
                                 {"fastForward", false}, {"expectWorktree", "/w"}});
  // checkout_branch has no expectHead field, so there is no HEAD check, yet conflicts block it.
  EXPECT_FALSE(expected_head(checkout, std::nullopt));
  EXPECT_TRUE(blocked_by_conflicts(checkout, std::nullopt));

  // pushes_to names the remote a request writes to. delete_tag with a remote gives that remote and
  // without one gives nullopt. fetch_into_local only reads, so it gives nullopt, and
  // delete_remote_branch gives its remote.
  EXPECT_EQ(pushes_to(request({{"op", "delete_tag"}, {"name", "v"}, {"remote", "up"}})), "up");
  EXPECT_EQ(pushes_to(request({{"op", "delete_tag"}, {"name", "v"}, {"remote", nullptr}})),
            std::nullopt);
  EXPECT_EQ(pushes_to(request({{"op", "fetch_into_local"}, {"remoteBranch", "o/x"},
                               {"localName", "x"}})),
            std::nullopt);
  EXPECT_EQ(pushes_to(request({{"op", "delete_remote_branch"}, {"remote", "o"}, {"branch", "x"}})),
            "o");
}

}  // namespace
}  // namespace vyn::ops
