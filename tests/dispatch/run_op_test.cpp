// run_op and stop_op through the dispatcher on real repositories: branch operations end to end,
// dangers and their tokens, a stale view, the client order, stops, the queue shown while an
// operation runs, and status results that wait for the operation.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <future>
#include <limits>
#include <thread>

#include "core/dto/op_request.h"
#include "core/ops/op_task.h"
#include "core/ops/prepare.h"
#include "core/repo/manager.h"
#include "core/repo/paths.h"
#include "tests/dispatch/dispatch_fixture.h"
#include "tests/support/processes.h"

namespace vyn::dispatch {
namespace {

namespace fs = std::filesystem;
using testing::TempRepo;

// The JSON is copied first so that deserialize works on its own value and the caller's request
// stays as it was. A request that fails to read is recorded as a test failure with its dump, and a
// default OpRequest is returned so the test can go on to its own checks.
dto::OpRequest read_request(const json& value) {
  json copy = value;
  auto read = dto::OpRequest::deserialize(copy);
  EXPECT_TRUE(read) << value.dump();
  return read ? std::move(*read) : dto::OpRequest{};
}

// Each test gets a repository with one commit and opens it once. `id` holds the repoId the
// dispatcher gave it, and every helper below addresses that repository through it.
class RunOp : public DispatchFixture {
 protected:
  TempRepo repo;
  std::uint32_t id = 0;

  // The fixture's own SetUp runs before any call through it. The commit comes before `open`, so
  // the repository already has a HEAD and a main branch when the core first reads it.
  void SetUp() override {
    DispatchFixture::SetUp();
    repo.commit("a.txt", "1\n");
    id = open(repo.path());
  }

  // The worktree path in canonical form. Every branch request below sends it as expectWorktree.
  std::string root() const { return repo::path_string(repo::canonical(repo.path())); }
  std::string rev(const std::string& what) const {
    return testing::trim(repo.git({"rev-parse", what}));
  }
  bool has_ref(const std::string& ref) const {
    return repo.git_result({"rev-parse", "--verify", "--quiet", ref}).code == 0;
  }

  // Builds the full argument object of run_op for any client and number. An empty `confirmed` list
  // means that no danger is confirmed.
  json args(const json& request, const std::string& client, std::uint64_t seq,
            json confirmed = json::array()) const {
    return {{"repoId", id}, {"request", request}, {"confirmed", std::move(confirmed)},
            {"clientId", client}, {"clientSeq", seq}};
  }

  // One request of the page's own client, numbered in call order.
  Result<json> run(const json& request, json confirmed = json::array()) {
    // The pre-increment makes the page's first request number 1. The order tests below show that
    // number 1 is the one a fresh client's order runs at once, after which its next becomes 2.
    return call("run_op", args(request, "page", ++seq_, std::move(confirmed)));
  }
  // On an error reply the test fails with the message, and a null JSON is returned. Later field
  // checks then fail instead of reading a missing value.
  json run_ok(const json& request, json confirmed = json::array()) {
    auto reply = run(request, std::move(confirmed));
    EXPECT_TRUE(reply.has_value()) << (reply ? "" : reply.error().message);
    return reply ? *reply : json();
  }

  // The branch starts at HEAD as it is when the request is built, not when it runs.
  json create(const std::string& name, bool checkout) const {
    return {{"op", "create_branch"}, {"name", name}, {"at", rev("HEAD")},
            {"checkout", checkout}, {"expectWorktree", root()}};
  }
  json checkout(const std::string& branch) const {
    return {{"op", "checkout_branch"}, {"branch", branch}, {"fastForward", false},
            {"expectWorktree", root()}};
  }
  json remove(const std::string& branch) const {
    return {{"op", "delete_branch"}, {"branch", branch}, {"expectWorktree", root()}};
  }

  // Looks the repository up again by id on each call. It gives null, with a failed expectation,
  // once the repository is closed.
  std::shared_ptr<repo::Repo> open_repo() const {
    auto found = (*core->repos())->get(id);
    EXPECT_TRUE(found);
    return found ? *found : nullptr;
  }
  // The per-client order the repository keeps. The tests read its numbers(): `next`, `waiting` and
  // `done`.
  std::shared_ptr<ops::OpOrder> order(const std::string& client) const {
    return open_repo()->client_orders.of(client);
  }
  // Polls until `client` has `n` registered and waiting for its turn.
  void wait_registered(const std::string& client, std::uint64_t n) const {
    // Polls every millisecond for up to 20 s. Since this is a void function, the ASSERT ends only
    // this helper, not the calling test.
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!order(client)->numbers().waiting.contains(n)) {
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << n << " never registered";
      std::this_thread::sleep_for(1ms);
    }
  }

  // A post-checkout hook that writes its pid and waits until `gate` exists (at most 60 s).
  fs::path gated_hook(const fs::path& gate) {
    // The hook writes its pid to .git/hook.pid. It loops at most 1200 times with 0.05 s sleeps,
    // which is 1200 × 0.05 = 60 s, so a test that never creates the gate still ends.
    const fs::path pid_file = repo.path() / ".git" / "hook.pid";
    repo.write(".git/hooks/post-checkout",
               "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\n" +
                   "i=0\nwhile [ ! -e '" + gate.string() + "' ] && [ $i -lt 1200 ]; do " +
                   "sleep 0.05; i=$((i+1)); done\n");
    ::chmod((repo.path() / ".git/hooks/post-checkout").c_str(), 0755);
    return pid_file;
  }

  // The running-op record of the first "repo-changed" event that has one matching `pred`.
  template <class Pred>
  json running_op(Pred pred) {
    // Each time wait_for checks, every event recorded so far is scanned, so a matching event sent
    // before this call also counts. If none matches within 20 s, the result stays null.
    json found;
    EXPECT_TRUE(sink->wait_for([&](const auto& events) {
      for (const auto& e : events) {
        if (e.name == "repo-changed" && e.payload.value("repoId", 0u) == id &&
            e.payload["op"].is_object() && pred(e.payload["op"])) {
          found = e.payload["op"];
          return true;
        }
      }
      return false;
    }, 20s));
    return found;
  }

  // The ids of the write records of op `op_id`, oldest first.
  std::vector<std::uint64_t> writes_of(std::uint64_t op_id) const {
    std::vector<std::uint64_t> ids;
    // Keeps only the log records of kind `write` that carry this op's id. They are sorted by id so
    // that index 0 is the oldest.
    for (const auto& r : log->query({0, std::nullopt, false})) {
      if (r.kind == git::CommandKind::write && r.op_id == op_id) ids.push_back(r.id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }

 private:
  // Private, so that only run() advances it. All of a test's run() calls share one numbering.
  std::uint64_t seq_ = 0;
};

// Create, checkout, rename, checkout and delete in turn. After each one, the reply's snapshot must
// already show its effect.
TEST_F(RunOp, BranchOperationsRunEndToEndWithTheSnapshotAfterThem) {
  const json created = run_ok(create("feature", false));
  EXPECT_EQ(created["status"], "done");
  EXPECT_EQ(created["title"], "Create branch feature");
  EXPECT_EQ(created["message"], "Created branch feature.");
  EXPECT_TRUE(created["detail"].is_null());
  EXPECT_EQ(created["dangers"], json::array());
  EXPECT_EQ(created["hints"], json::array());
  EXPECT_TRUE(has_ref("refs/heads/feature"));
  EXPECT_NE(std::find(created["snapshot"]["branches"].begin(),
                      created["snapshot"]["branches"].end(), "feature"),
            created["snapshot"]["branches"].end())
      << created["snapshot"]["branches"].dump();
  EXPECT_TRUE(created["snapshot"]["op"].is_null()) << "the record leaves with the refresh";

  // logFrom and logTo bracket exactly the operation's one write.
  const auto first_writes = writes_of(created["opId"].get<std::uint64_t>());
  ASSERT_EQ(first_writes.size(), 1u);
  EXPECT_EQ(created["logFrom"], first_writes[0]);
  EXPECT_EQ(created["logTo"], first_writes[0]);

  const json checked_out = run_ok(checkout("feature"));
  EXPECT_EQ(checked_out["status"], "done");
  EXPECT_EQ(checked_out["message"], "Checked out feature.");
  EXPECT_EQ(checked_out["snapshot"]["head"]["branch"], "feature");
  // Both the op ids and the snapshot sequence numbers grow from one operation to the next. A later
  // reply therefore never carries an older snapshot.
  EXPECT_GT(checked_out["opId"].get<std::uint64_t>(), created["opId"].get<std::uint64_t>());
  EXPECT_GT(checked_out["snapshot"]["seq"].get<std::uint64_t>(),
            created["snapshot"]["seq"].get<std::uint64_t>());

  const json renamed = run_ok({{"op", "rename_branch"}, {"branch", "feature"},
                               {"newName", "topic"}, {"expectWorktree", root()}});
  EXPECT_EQ(renamed["message"], "Renamed branch feature to topic.");
  EXPECT_EQ(renamed["snapshot"]["head"]["branch"], "topic");

  // Back on main first, because git does not delete the branch that is checked out.
  run_ok(checkout("main"));
  const json deleted = run_ok(remove("topic"));
  EXPECT_EQ(deleted["status"], "done");
  EXPECT_EQ(deleted["message"], "Deleted branch topic.");
  EXPECT_FALSE(has_ref("refs/heads/topic"));
  EXPECT_EQ(deleted["snapshot"]["branches"], json::array({"main"}));
  EXPECT_EQ(deleted["snapshot"]["head"]["branch"], "main");

  // The reply carries the snapshot that was published when the record left the slot.
  const auto published = sink->named("repo-changed");
  EXPECT_TRUE(std::any_of(published.begin(), published.end(),
                          [&](const auto& e) { return e.payload == deleted["snapshot"]; }));
}

// The danger's token is the branch tip. A confirmation counts only if its kind and token both
// match the danger found at run time.
TEST_F(RunOp, AnUnmergedBranchNeedsTheConfirmationWithTheCurrentToken) {
  repo.git({"checkout", "-q", "-b", "side"});
  const std::string old_tip = repo.commit("s.txt", "1\n");
  repo.git({"checkout", "-q", "main"});
  // The refresh makes the core see `side`, which was made outside it, before the delete is asked
  // for.
  ok("refresh", {{"repoId", id}});

  const json asked = run_ok(remove("side"));
  EXPECT_EQ(asked["status"], "needs_confirmation");
  ASSERT_EQ(asked["dangers"].size(), 1u);
  const json danger = asked["dangers"][0];
  EXPECT_EQ(danger["kind"], "delete_unmerged_branch");
  EXPECT_EQ(danger["token"], old_tip);
  EXPECT_EQ(asked["message"], danger["message"]);
  // logFrom and logTo are both 0 because no write ran. The snapshot is still returned so the page
  // can redraw.
  EXPECT_EQ(asked["logFrom"], 0);
  EXPECT_EQ(asked["logTo"], 0);
  EXPECT_TRUE(asked["snapshot"].is_object());
  EXPECT_TRUE(has_ref("refs/heads/side"));

  // The branch moved after the user saw the danger: the old token confirms nothing.
  repo.git({"checkout", "-q", "side"});
  const std::string new_tip = repo.commit("s.txt", "2\n");
  repo.git({"checkout", "-q", "main"});
  // Sends the first tip as the token. The tip is now `new_tip`, so the danger is reported again
  // with the new token and the branch stays.
  const json stale = run_ok(remove("side"), json::array({{{"kind", "delete_unmerged_branch"},
                                                          {"token", old_tip}}}));
  EXPECT_EQ(stale["status"], "needs_confirmation");
  EXPECT_EQ(stale["dangers"][0]["token"], new_tip);
  EXPECT_TRUE(has_ref("refs/heads/side"));

  const json done = run_ok(remove("side"), json::array({{{"kind", "delete_unmerged_branch"},
                                                         {"token", new_tip}}}));
  EXPECT_EQ(done["status"], "done");
  EXPECT_EQ(done["message"], "Deleted branch side.");
  EXPECT_FALSE(has_ref("refs/heads/side"));
}

// The page saw HEAD at `seen`, but a commit outside the core moved it to `moved`. The hard reset
// carries expectHead at `seen`, so it is refused before any git write.
TEST_F(RunOp, AStaleViewIsRefusedAndRunsNothing) {
  const std::string seen = rev("HEAD");
  // HEAD moves from outside after the page's snapshot.
  const std::string moved = repo.commit("a.txt", "2\n");
  const json reply = run_ok({{"op", "reset"}, {"hash", seen}, {"mode", "hard"},
                             {"expectHead", {{"branch", "main"}, {"hash", seen}}},
                             {"expectWorktree", root()}});
  EXPECT_EQ(reply["status"], "failed");
  EXPECT_EQ(reply["message"], "Nothing was done: main has moved since it was asked for (from " +
                                  ops::short_hash(seen) + " to " + ops::short_hash(moved) +
                                  "). Look at it again, and ask again if it still applies.");
  EXPECT_TRUE(reply["detail"].is_null());
  EXPECT_EQ(reply["logFrom"], 0);
  EXPECT_EQ(reply["logTo"], 0);
  EXPECT_EQ(rev("HEAD"), moved);
  EXPECT_TRUE(writes_of(reply["opId"].get<std::uint64_t>()).empty());
  // A refused request never takes the running-op slot. No repo-changed event may therefore carry
  // an op record.
  for (const auto& e : sink->named("repo-changed")) {
    EXPECT_TRUE(e.payload["op"].is_null()) << "a refused operation was shown as running";
  }
}

// Number 2 is sent first and must wait. wait_registered makes sure it is already waiting before
// number 1 is sent; without that, number 1 could simply arrive first and the test would prove
// nothing.
TEST_F(RunOp, ALaterNumberWaitsForAnEarlierOneThatArrives) {
  auto second = std::async(std::launch::async,
                           [&] { return call("run_op", args(create("two", false), "c", 2)); });
  wait_registered("c", 2);
  auto first = call("run_op", args(create("one", false), "c", 1));
  auto later = second.get();
  ASSERT_TRUE(first && later);
  EXPECT_EQ((*first)["status"], "done");
  EXPECT_EQ((*later)["status"], "done");
  EXPECT_LT((*first)["opId"].get<std::uint64_t>(), (*later)["opId"].get<std::uint64_t>());
}

// Numbers 1 and 2 never come. Number 3 runs only after waiting kTurnWait, and then the order's
// next is 4, so the missing numbers are passed over.
TEST_F(RunOp, AMissingNumberIsPassedOverAfterTheWait) {
  const auto start = std::chrono::steady_clock::now();
  auto reply = call("run_op", args(create("three", false), "c", 3));
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["status"], "done");
  EXPECT_GE(std::chrono::steady_clock::now() - start, ops::kTurnWait);
  EXPECT_EQ(order("c")->numbers().next, 4u);
}

TEST_F(RunOp, AnotherClientIsNotHeldBack) {
  // Client x waits for its number 1, which never comes; client y goes first meanwhile. x's wait
  // ends no earlier than kTurnWait after x was sent. A busy machine may take client y's call
  // past that: such a try proves nothing and is made again. A y held back behind x's wait
  // always ends after it.
  for (int attempt = 0;; ++attempt) {
    ASSERT_LT(attempt, 5) << "client y never got its call through within client x's wait";
    const std::string x = "x" + std::to_string(attempt), y = "y" + std::to_string(attempt);
    // The time is taken before x's call starts. x_sent + kTurnWait is therefore no later than the
    // end of x's wait.
    const auto x_sent = std::chrono::steady_clock::now();
    auto held = std::async(std::launch::async,
                           [&] { return call("run_op", args(create(x, false), x, 2)); });
    wait_registered(x, 2);
    auto free = call("run_op", args(create(y, false), y, 1));
    // Measured after y's reply arrives. When it is true, y finished while x could still be
    // waiting, so y cannot have been held behind x.
    const bool within_the_wait = std::chrono::steady_clock::now() < x_sent + ops::kTurnWait;
    auto waited = held.get();
    ASSERT_TRUE(free && waited);
    const bool went_first =
        (*free)["opId"].get<std::uint64_t>() < (*waited)["opId"].get<std::uint64_t>();
    // If y went first, the test passes. If y ended within the wait but after x, that is the
    // failure. Otherwise the try is repeated with fresh client names, so the orders left by
    // earlier tries do not interfere.
    if (went_first || within_the_wait) {
      EXPECT_TRUE(went_first) << "client y waited for client x's turn";
      break;
    }
  }
}

TEST_F(RunOp, TheLargestNumberSaturates) {
  // The largest number a client can send. Adding one to it would wrap to 0.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  auto reply = call("run_op", args(create("last", false), "c", kMax));
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["status"], "done");
  // Finishing it keeps the client's order at the top instead of wrapping to 0, where every
  // later number would wait again.
  EXPECT_EQ(order("c")->numbers().next, kMax);
  EXPECT_TRUE(order("c")->numbers().done.empty());
}

TEST_F(RunOp, UnreadableArgumentsReleaseTheNumber) {
  json bad = args(create("b", false), "c", 1);
  bad.erase("confirmed");
  // The arguments cannot be read because `confirmed` is missing. Number 1 is still finished (next
  // becomes 2), so a later number 2 of client c does not sit out kTurnWait for it, and nothing is
  // created.
  expect_error(err("run_op", bad), ErrorCode::bad_request, "Bad arguments for run_op",
               "missing field `confirmed`");
  EXPECT_EQ(order("c")->numbers().next, 2u);
  EXPECT_FALSE(has_ref("refs/heads/b"));
}

TEST_F(RunOp, ARefusedPreparationFinishesItsNumberInItsTurn) {
  // "a..b" is not a valid branch name. Preparation refuses it with bad_name, yet number 1 is
  // finished in its turn and next becomes 2.
  const CoreError refused = err("run_op", args(create("a..b", false), "c", 1));
  EXPECT_EQ(error_code_name(refused.code), error_code_name(ErrorCode::bad_name));
  EXPECT_EQ(order("c")->numbers().next, 2u);
  // An unknown repository is refused before any ordering.
  json elsewhere = args(create("z", false), "d", 1);
  // Id 999 is open nowhere, so this request never reaches an order.
  elsewhere["repoId"] = 999;
  expect_error(err("run_op", elsewhere), ErrorCode::unknown_repo, "No open repository has id 999.");
}

TEST_F(RunOp, ATaskThatEndsEarlyStillFinishesTheNumber) {
  auto manager = *core->repos();
  // `held` keeps the Repo object alive after close(). The task then runs on a repository the
  // manager no longer knows, and fails with unknown_repo before any git write.
  auto held = open_repo();
  auto ticket_order = held->client_orders.of("c");
  ASSERT_TRUE(manager->close(id));
  auto request = read_request(create("late", false));
  auto prepared = ops::prepare(request);
  ASSERT_TRUE(prepared);
  // The ticket binds number 1 to client c's order. Even though the task ends early, the number is
  // finished, which the check of next == 2 shows.
  auto result = ops::run_op_task(ops::OpTaskInput{manager, held, std::move(request), {},
                                                  std::move(*prepared),
                                                  ops::OrderTicket(ticket_order, 1)});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "No open repository has id " + std::to_string(id) + ".");
  EXPECT_EQ(ticket_order->numbers().next, 2u);
  EXPECT_FALSE(has_ref("refs/heads/late"));
}

TEST_F(RunOp, StopDuringASlowStepEndsItAndLeavesNoProcess) {
  const fs::path gate = repo.path() / ".git" / "never";
  const fs::path pid_file = gated_hook(gate);
  // The gate file is never made, so the post-checkout hook keeps the checkout step running until
  // it is stopped.
  auto running = std::async(std::launch::async, [&] { return run(create("slow", true)); });
  const json op = running_op([](const json&) { return true; });
  ASSERT_TRUE(op.is_object());
  const pid_t pid = testing::read_pid(pid_file);
  ASSERT_GT(pid, 0);

  // An id 100 above the running one matches no operation, so stop_op answers false and stops
  // nothing.
  EXPECT_EQ(ok("stop_op", {{"repoId", id}, {"opId", op["id"].get<std::uint64_t>() + 100}}), false);
  EXPECT_EQ(ok("stop_op", {{"repoId", id}, {"opId", op["id"]}}), true);
  auto reply = running.get();
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["status"], "failed");
  EXPECT_EQ((*reply)["message"], "Stopped.");
  EXPECT_EQ((*reply)["opId"], op["id"]);
  EXPECT_TRUE((*reply)["snapshot"]["op"].is_null());
  // Waits up to 250 × 20 ms = 5 s for the hook's process to end after the stop.
  for (int i = 0; i < 250 && testing::alive(pid); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(testing::alive(pid)) << "the hook outlived the stop";

  // Once it has ended, its id stops nothing.
  EXPECT_EQ(ok("stop_op", {{"repoId", id}, {"opId", op["id"]}}), false);
  expect_error(err("stop_op", {{"repoId", 999}, {"opId", 1}}), ErrorCode::unknown_repo,
               "No open repository has id 999.");
}

TEST_F(RunOp, AWaitingOperationIsShownInTheRunningOnesRecord) {
  const fs::path gate = repo.path() / ".git" / "gate";
  gated_hook(gate);
  auto first = std::async(std::launch::async, [&] {
    return call("run_op", args(create("first", true), "one", 1));
  });
  // `queued` == 0 picks the first record, taken before any second request waits behind this one.
  const json running = running_op([](const json& op) { return op["queued"] == 0; });
  EXPECT_EQ(running["title"], "Create and check out branch first");
  // Standing in the queue was enough to let the client's next number take its turn.
  EXPECT_EQ(order("one")->numbers().next, 2u);

  auto second = std::async(std::launch::async, [&] {
    return call("run_op", args(checkout("main"), "one", 2));
  });
  // Once number 2 waits, the record still names the first op and counts one queued behind it.
  const json queued = running_op([](const json& op) { return op["queued"] == 1; });
  EXPECT_EQ(queued["id"], running["id"]);
  // Creating the gate lets the hook end, so the first op finishes and the second can run.
  testing::write_file(gate, "");

  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a && b);
  EXPECT_EQ((*a)["status"], "done");
  EXPECT_EQ((*b)["status"], "done");
  // The second ran only after the first's refresh.
  EXPECT_EQ((*a)["snapshot"]["head"]["branch"], "first");
  EXPECT_EQ((*b)["snapshot"]["head"]["branch"], "main");
  EXPECT_GT((*b)["opId"].get<std::uint64_t>(), (*a)["opId"].get<std::uint64_t>());
}

// A status result that arrives while an operation runs is parked in the slot rather than
// published. It shows up only in the snapshot taken after the operation.
TEST_F(RunOp, AStatusResultDuringTheOperationWaitsForItsEnd) {
  const fs::path gate = repo.path() / ".git" / "gate";
  gated_hook(gate);
  auto running = std::async(std::launch::async, [&] { return run(create("busy", true)); });
  running_op([](const json&) { return true; });

  repo.write("a.txt", "changed\n");
  auto shared = open_repo();
  (*core->repos())->request_status(shared);
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  // Polls every 5 ms, for up to 20 s, until the parked result exists in the slot.
  while (!shared->read_slot([](const repo::Slot& s) { return s.parked_status.has_value(); })) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the status result was not parked";
    std::this_thread::sleep_for(5ms);
  }
  // None of the events published so far may show the edited file as changed.
  for (const auto& e : sink->named("repo-changed")) {
    EXPECT_EQ(e.payload["status"]["changed"], 0) << "a status result showed during the operation";
  }

  testing::write_file(gate, "");
  auto reply = running.get();
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["status"], "done");
  EXPECT_EQ((*reply)["snapshot"]["status"]["changed"], 1);
  EXPECT_TRUE((*reply)["snapshot"]["op"].is_null());
}

TEST_F(RunOp, ANetworkOperationSendsItsProgress) {
  // A bare remote, so that pushing to its main branch is allowed.
  TempRepo remote(/*bare=*/true);
  repo.git({"remote", "add", "origin", remote.path().string()});
  // Enough objects that git reports how its writing goes.
  for (int i = 0; i < 40; ++i) repo.write("f" + std::to_string(i) + ".txt", std::to_string(i) + "\n");
  repo.git({"add", "-A"});
  repo.git({"commit", "-q", "-m", "many"});
  ok("refresh", {{"repoId", id}});

  const json pushed = run_ok({{"op", "push"}, {"branch", "main"}, {"remote", "origin"},
                              {"to", nullptr}, {"force", false}});
  EXPECT_EQ(pushed["status"], "done") << pushed.dump();
  EXPECT_EQ(testing::trim(remote.git({"rev-parse", "main"})), rev("main"));

  const auto progress = sink->named("op-progress");
  ASSERT_FALSE(progress.empty()) << "no progress line reached the page";
  for (const auto& e : progress) {
    // Each progress event carries exactly three fields: repoId, opId and a non-empty line.
    EXPECT_EQ(e.payload.size(), 3u) << e.payload.dump();
    EXPECT_EQ(e.payload["repoId"], id);
    EXPECT_EQ(e.payload["opId"], pushed["opId"]);
    ASSERT_TRUE(e.payload["line"].is_string());
    EXPECT_FALSE(e.payload["line"].get<std::string>().empty());
  }
}

// A refused continue still re-reads the repository, so the page's stale in-progress view is put
// right; the refusal itself runs nothing.
TEST_F(RunOp, ARefusedContinueRefreshesTheInProgressState) {
  repo.git({"checkout", "-q", "-b", "side"});
  repo.commit("a.txt", "side\n");
  repo.git({"checkout", "-q", "main"});
  repo.commit("a.txt", "main\n");
  // git_result is used because the merge exits non-zero when it stops on the conflict.
  repo.git_result({"merge", "side"});  // stops on the conflict, markers in a.txt

  // evenWithMarkers is false, so the conflict markers left in a.txt refuse the continue before it
  // runs anything.
  const json reply = run_ok({{"op", "continue"}, {"evenWithMarkers", false},
                             {"expectHead", {{"branch", "main"}, {"hash", rev("HEAD")}}},
                             {"expectWorktree", root()}});
  EXPECT_EQ(reply["status"], "failed");
  EXPECT_EQ(reply["message"],
            "Some files still have conflict markers (a.txt). Resolve them, or continue anyway.");
  EXPECT_EQ(reply["logFrom"], 0);
  // The snapshot still shows the merge in progress and one conflicted file, read again even though
  // the continue was refused.
  ASSERT_TRUE(reply["snapshot"]["inProgress"].is_object()) << reply["snapshot"].dump();
  EXPECT_EQ(reply["snapshot"]["status"]["conflicted"], 1);
  EXPECT_TRUE(reply["snapshot"]["op"].is_null());
}

}  // namespace
}  // namespace vyn::dispatch
