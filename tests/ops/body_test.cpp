// The operation body on real repositories: refusals before anything runs, dangers that need the
// current token, the order of what the task is told, and stops during and after the git steps.
#include "core/ops/body.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include "tests/ops/op_fixture.h"
#include "tests/support/processes.h"

namespace vyn::ops {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::request;
using DK = dto::DangerKind;

// Records what the body tells the task, in order; can act when the steps become stoppable.
struct RecordingHooks : BodyHooks {
  std::vector<std::string> calls;
  std::function<void(const std::shared_ptr<git::Stop>&)> on_stoppable;
  std::function<void()> on_not_stoppable;
  std::shared_ptr<git::Stop> stop;
  std::optional<CoreError> closed;

  Result<void> publish_running(const std::string& title) override {
    calls.push_back("publish " + title);
    if (closed) return fail(*closed);
    return {};
  }
  void started() override { calls.push_back("started"); }
  void stoppable(const std::shared_ptr<git::Stop>& s) override {
    calls.push_back("stoppable");
    stop = s;
    if (on_stoppable) on_stoppable(s);
  }
  void not_stoppable() override {
    calls.push_back("not stoppable");
    if (on_not_stoppable) on_not_stoppable();
  }
};

class Body : public testing::OpsTest {
 protected:
  OpResult run(const json& value, std::vector<dto::Confirmed> confirmed = {}) {
    const auto req = request(value);
    auto prepared = prepare(req);
    EXPECT_TRUE(prepared) << (prepared ? "" : prepared.error().message);
    if (!prepared) return {};
    auto ctx = context();
    return run_body(ctx, req, confirmed, std::move(*prepared), hooks);
  }

  // The title the command log gives op 7's records (a read is made to see it).
  std::string titled() const {
    EXPECT_TRUE(context().read({"rev-parse", "HEAD"}));
    auto records = log->query({0, std::nullopt, false});
    return records.empty() || !records.back().op_title ? "" : *records.back().op_title;
  }

  json delete_side() const {
    return {{"op", "delete_branch"}, {"branch", "side"}, {"expectWorktree", root().string()}};
  }

  json create(const std::string& name, bool checkout) const {
    return {{"op", "create_branch"}, {"name", name}, {"at", rev("HEAD")},
            {"checkout", checkout}, {"expectWorktree", root().string()}};
  }

  RecordingHooks hooks;
};

TEST_F(Body, ARefusedWorktreeIsNamedWithHead) {
  repo.commit("a", "1\n");
  const auto result = run({{"op", "reset"}, {"hash", rev("HEAD")}, {"mode", "soft"},
                           {"expectHead", {{"branch", "main"}, {"hash", rev("HEAD")}}},
                           {"expectWorktree", "/elsewhere"}});
  EXPECT_EQ(result.title, "Reset HEAD to " + rev("HEAD").substr(0, 8) + " (soft)");
  ASSERT_TRUE(std::holds_alternative<Refused>(result.end));
  EXPECT_EQ(std::get<Refused>(result.end).message,
            "That was asked for in /elsewhere, but " + root().string() +
                " is the active worktree now.");
  EXPECT_TRUE(hooks.calls.empty());
  EXPECT_EQ(titled(), *result.title);
}

TEST_F(Body, AStaleHeadRunsNothing) {
  const std::string seen = repo.commit("a", "1\n");
  repo.commit("a", "2\n");  // moved from outside after the page's snapshot
  const auto result = run({{"op", "reset"}, {"hash", seen}, {"mode", "hard"},
                           {"expectHead", {{"branch", "main"}, {"hash", seen}}},
                           {"expectWorktree", root().string()}});
  EXPECT_EQ(result.title, "Reset main to " + seen.substr(0, 8) + " (hard)");
  ASSERT_TRUE(std::holds_alternative<Refused>(result.end));
  EXPECT_TRUE(std::get<Refused>(result.end).message.starts_with("Nothing was done: main has moved"));
  EXPECT_TRUE(hooks.calls.empty());
  EXPECT_TRUE(writes().empty());
}

TEST_F(Body, AnUnmergedBranchIsDeletedOnlyWithTheCurrentToken) {
  repo.commit("a", "1\n");
  repo.git({"checkout", "-q", "-b", "side"});
  const std::string old_tip = repo.commit("s", "1\n");
  repo.git({"checkout", "-q", "main"});

  const auto asked = run(delete_side());
  ASSERT_TRUE(std::holds_alternative<NeedsConfirmation>(asked.end));
  const auto& dangers = std::get<NeedsConfirmation>(asked.end).dangers;
  ASSERT_EQ(dangers.size(), 1u);
  EXPECT_EQ(dangers[0].kind, DK::delete_unmerged_branch);
  EXPECT_EQ(dangers[0].token, old_tip);
  EXPECT_TRUE(writes().empty());

  // The branch moved after the user confirmed: asked again, nothing deleted.
  repo.git({"checkout", "-q", "side"});
  const std::string new_tip = repo.commit("s", "2\n");
  repo.git({"checkout", "-q", "main"});
  const auto stale = run(delete_side(), {{DK::delete_unmerged_branch, old_tip}});
  ASSERT_TRUE(std::holds_alternative<NeedsConfirmation>(stale.end));
  EXPECT_TRUE(has_ref("refs/heads/side"));
  EXPECT_TRUE(hooks.calls.empty());

  const auto done = run(delete_side(), {{DK::delete_unmerged_branch, new_tip}});
  EXPECT_EQ(done.end, OpEnd{Done{"Deleted branch side."}});
  EXPECT_FALSE(has_ref("refs/heads/side"));
  EXPECT_EQ(hooks.calls, (std::vector<std::string>{"publish Delete branch side", "started",
                                                   "stoppable", "not stoppable"}));
  // The command log brackets exactly the operation's one write.
  std::vector<git::CommandRecord> written;
  for (const auto& r : runs()) {
    if (r.kind == git::CommandKind::write) written.push_back(r);
  }
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].args, (testing::Args{"branch", "-D", "--", "side"}));
  EXPECT_EQ(log->op_writes(7), (std::pair<std::uint64_t, std::uint64_t>{written[0].id, written[0].id}));
}

TEST_F(Body, AClosedRepositoryRunsNothing) {
  repo.commit("a", "1\n");
  hooks.closed = CoreError::make(ErrorCode::unknown_repo, "No open repository has id 1.");
  const auto result = run(create("x", false));
  EXPECT_EQ(result.end, OpEnd{*hooks.closed});
  EXPECT_FALSE(has_ref("refs/heads/x"));
  EXPECT_EQ(hooks.calls, (std::vector<std::string>{"publish Create branch x"}));
}

TEST_F(Body, AStopDuringASlowStepEndsItAndLeavesNoProcess) {
  repo.commit("a", "1\n");
  const fs::path pid_file = repo.path() / "hook.pid";
  repo.write(".git/hooks/post-checkout",
             "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\nexec sleep 30\n");
  ::chmod((repo.path() / ".git/hooks/post-checkout").c_str(), 0755);
  std::thread stopper;
  hooks.on_stoppable = [&](const std::shared_ptr<git::Stop>& stop) {
    stopper = std::thread([stop, pid_file] {
      vyn::testing::read_pid(pid_file);
      stop->signal();
    });
  };
  const auto start = std::chrono::steady_clock::now();
  const auto result = run(create("slow", true));
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  ASSERT_TRUE(std::holds_alternative<Failed>(result.end));
  EXPECT_EQ(std::get<Failed>(result.end).message, "Stopped.");
  const pid_t pid = vyn::testing::read_pid(pid_file);
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 100 && vyn::testing::alive(pid); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(vyn::testing::alive(pid)) << "the hook's sleep outlived the stop";
}

TEST_F(Body, AStopAfterTheStepsKeepsTheirMessage) {
  repo.commit("a", "1\n");
  hooks.on_not_stoppable = [this] { hooks.stop->signal(); };
  const auto result = run(create("late", false));
  EXPECT_EQ(result.end, (OpEnd{Failed{"Stopped.", "Created branch late.", {}}}));
  EXPECT_TRUE(has_ref("refs/heads/late")) << "the branch was made; the detail says so";
}

TEST_F(Body, AFailedReadBeforeNamingLeavesNoTitle) {
  repo.commit("a", "1\n");
  const auto req = request(create("x", false));
  auto prepared = prepare(req);
  ASSERT_TRUE(prepared);
  auto ctx = context();
  // The request names no worktree, so the first read is of HEAD, which cannot run in a folder
  // that is gone.
  ctx.cwd = root() / "gone";
  const auto push = request({{"op", "push"}, {"branch", "main"}, {"remote", "o"}, {"to", nullptr},
                             {"force", false}});
  auto push_prepared = prepare(push);
  ASSERT_TRUE(push_prepared);
  const auto result = run_body(ctx, push, {}, std::move(*push_prepared), hooks);
  EXPECT_EQ(result.title, std::nullopt);
  EXPECT_TRUE(std::holds_alternative<CoreError>(result.end));
  EXPECT_TRUE(hooks.calls.empty());
}

}  // namespace
}  // namespace vyn::ops
