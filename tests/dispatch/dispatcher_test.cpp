// The dispatcher's frame: its own error texts, arguments read before any work, the start-up
// problem, the credential mask per command, and store writes in the order the lock grants.
#include <future>
#include <stdexcept>
#include <thread>

#include "core/dispatch/jobs.h"
#include "core/dispatch_args.h"
#include "core/startup/core_slot.h"
#include "core/repo/manager.h"
#include "tests/dispatch/dispatch_fixture.h"
#include "tests/support/fake_git.h"

namespace vyn::dispatch {
namespace {

struct DispatcherTest : DispatchFixture {};

TEST_F(DispatcherTest, NameOfNoCommandIsRefusedBeforeItsArguments) {
  for (const char* name : {"Fetch", "fetch ", "", "invoke_core"}) {
    expect_error(err(name, {{"repoId", 1}}), ErrorCode::bad_request,
                 std::string("Unknown command: ") + name);
  }
  expect_error(err("nope", json::array({1, 2})), ErrorCode::bad_request, "Unknown command: nope");
}

TEST_F(DispatcherTest, UnreadableArgumentsNameTheCommand) {
  struct Case {
    const char* cmd;
    json args;
    const char* detail;
  };
  const Case cases[] = {
      {"perf_mark", nullptr, "expected a JSON object, got null"},
      {"get_snapshot", json::array({1}), "expected a JSON object, got [1]"},
      {"get_rows", {{"repoId", 1}}, "missing field `generation`"},
      {"get_app_state", {{"x", 1}}, "unknown field `x`, there are no fields"},
      {"worktree_files", {{"repoId", "one"}, {"path", "/"}}, nullptr},
      {"set_active_worktree", {{"repoId", "one"}, {"path", "/"}}, nullptr},
      {"run_op", {{"repoId", 1}, {"clientId", "c"}, {"clientSeq", 4}}, nullptr},
  };
  std::optional<std::string> shared_detail;
  for (const auto& c : cases) {
    const CoreError error = err(c.cmd, c.args);
    EXPECT_EQ(error.code, ErrorCode::bad_request) << c.cmd;
    EXPECT_EQ(error.message, std::string("Bad arguments for ") + c.cmd);
    ASSERT_TRUE(error.detail) << c.cmd;
    if (c.detail) {
      EXPECT_EQ(*error.detail, c.detail) << c.cmd;
    }
    if (std::string_view(c.cmd) == "worktree_files") shared_detail = error.detail;
    if (std::string_view(c.cmd) == "set_active_worktree") {
      EXPECT_EQ(error.detail, shared_detail);
    }
  }
}

TEST_F(DispatcherTest, ArgumentsAreReadBeforeTheRepositoryIsLookedUp) {
  // No repository is open: a bad argument still gives the argument error, a good one
  // unknown_repo.
  const CoreError bad =
      err("get_rows", {{"repoId", 9}, {"generation", -1}, {"start", 0}, {"count", 1}});
  EXPECT_EQ(bad.code, ErrorCode::bad_request);
  EXPECT_EQ(bad.message, "Bad arguments for get_rows");
  expect_error(err("commit_details", {{"repoId", 9}}), ErrorCode::bad_request,
               "Bad arguments for commit_details", "missing field `hash`");
  for (const char* cmd : {"get_snapshot", "refresh", "close_repo", "fetch", "get_repo_prefs"}) {
    expect_error(err(cmd, {{"repoId", 9}}), ErrorCode::unknown_repo,
                 "No open repository has id 9.");
  }
  expect_error(err("get_rows", {{"repoId", 9}, {"generation", 1}, {"start", 0}, {"count", 1}}),
               ErrorCode::unknown_repo, "No open repository has id 9.");
  expect_error(err("stop_op", {{"repoId", 9}, {"opId", 1}}), ErrorCode::unknown_repo,
               "No open repository has id 9.");
  expect_error(err("open_in_editor", {{"repoId", 9}}), ErrorCode::unknown_repo,
               "No open repository has id 9.");
  // A refused command changes nothing.
  EXPECT_TRUE(sink->events().empty());
  EXPECT_TRUE(log->query({}).empty());
}

TEST_F(DispatcherTest, FailedJobsBecomeTheirFixedTexts) {
  auto saved = store_write(*core, []() -> Result<void> { throw std::runtime_error("disk"); });
  ASSERT_FALSE(saved);
  expect_error(saved.error(), ErrorCode::io, "Could not save", "the job failed: disk");
  // The write lock was given back whatever the job did.
  EXPECT_TRUE(core->write_lock().try_lock());
  core->write_lock().unlock();

  auto launched = launcher_job([]() -> Result<int> { throw std::runtime_error("gone"); });
  ASSERT_FALSE(launched);
  expect_error(launched.error(), ErrorCode::io, "The task failed", "the job failed: gone");
}

// The start-up problem is also the application state's git problem, which the page shows from
// the start instead of at the first command that needs git.
TEST_F(DispatcherTest, StartUpProblemIsEveryManagerCommandsAnswer) {
  const CoreError problem = CoreError::make(
      ErrorCode::git_not_found, "git did not answer `git --version` within 10 s",
      "The git found on PATH was stopped. It may be a wrapper that waits for something; check "
      "what `git` runs in a terminal.");
  core = make_core(std::unexpected(problem));
  EXPECT_EQ(err("get_snapshot", {{"repoId", 1}}), problem);
  EXPECT_EQ(err("open_repo", {{"path", config.path().string()}}), problem);
  EXPECT_EQ(err("get_repo_prefs", {{"repoId", 1}}), problem);
  EXPECT_EQ(ok("set_window_focused", {{"focused", true}}), json(nullptr));
  const json state = ok("get_app_state", json::object());
  EXPECT_EQ(state["gitProblem"],
            "git did not answer `git --version` within 10 s. The git found on PATH was stopped. "
            "It may be a wrapper that waits for something; check what `git` runs in a terminal.");
  EXPECT_EQ(ok("save_session", {{"tabs", {"/a"}}, {"active", "/a"}}), json(nullptr));

  core = make_core(std::unexpected(CoreError::make(ErrorCode::git_not_found,
                                                   "git was not found on PATH")));
  EXPECT_EQ(ok("get_app_state", json::object())["gitProblem"], "git was not found on PATH");
}

TEST_F(DispatcherTest, ResultsAndErrorsAreMaskedPerCommand) {
  testing::TempRepo repo;
  const std::string url = "https://user:secret@example.com/x.git";
  repo.commit("a.txt", "1\n", "see " + url);
  const std::uint32_t id = open(repo.path());
  const std::uint64_t gen = generation(id);

  // get_rows passes its result as it is.
  auto rows = startup::invoke_core(
      core, "get_rows", {{"repoId", id}, {"generation", gen}, {"start", 0}, {"count", 10}});
  ASSERT_TRUE(rows);
  EXPECT_EQ((*rows)["rows"][0]["subject"], "see " + url);
  // commit_details too.
  auto details = startup::invoke_core(core, "commit_details",
                                      {{"repoId", id}, {"hash", repo.head()}});
  ASSERT_TRUE(details);
  EXPECT_EQ((*details)["message"], "see " + url);

  // take_opened_paths is masked, at any depth of the reply.
  core->open_later({"/nowhere/" + url});
  auto paths = startup::invoke_core(core, "take_opened_paths", json::object());
  ASSERT_TRUE(paths);
  EXPECT_EQ(*paths, json::array({"/nowhere/https://***@example.com/x.git"}));

  // Errors always are.
  auto refused = startup::invoke_core(core, "open_repo", {{"path", "/nowhere/" + url}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message.find("secret"), std::string::npos) << refused.error().message;
  EXPECT_NE(refused.error().message.find("https://***@example.com"), std::string::npos);
}

TEST_F(DispatcherTest, StoreWritesApplyInTheOrderTheLockIsGranted) {
  auto held = core->write_lock().lock_guard({});
  std::thread first([&] { ok("save_session", {{"tabs", {"/first"}}, {"active", nullptr}}); });
  while (core->write_lock().waiting() < 1) std::this_thread::yield();
  std::thread second([&] { ok("save_session", {{"tabs", {"/second"}}, {"active", "/second"}}); });
  while (core->write_lock().waiting() < 2) std::this_thread::yield();
  held.reset();
  first.join();
  second.join();
  EXPECT_EQ(core->store()->session().tabs, std::vector<std::string>{"/second"});
  const json state = ok("get_app_state", json::object());
  EXPECT_EQ(state["session"], json({{"active", "/second"}, {"tabs", {"/second"}}}));
}

TEST_F(DispatcherTest, WithoutAConfigurationFolderEveryCommandFailsWithThatProblem) {
  const CoreError missing = CoreError::make(ErrorCode::io, "Could not find the app's config folder",
                                            "no home folder");
  auto slot = std::make_shared<startup::CoreSlot>(
      sink, startup::CreationInputs{std::nullopt, nullptr,
                                    [&]() -> Result<std::filesystem::path> { return fail(missing); }});
  for (int i = 0; i < 30; ++i) {
    const auto name = command_name(static_cast<Command>(i));
    auto reply = startup::invoke_core(*slot, name, json::object());
    ASSERT_FALSE(reply) << name;
    EXPECT_EQ(reply.error(), missing) << name;
  }
  auto text = startup::invoke_core_text(*slot, "get_rows", json::object());
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), missing);
}

TEST_F(DispatcherTest, FetchRepliesAtOnceAndItsOutcomeArrivesInTheSnapshot) {
  testing::TempRepo repo;
  testing::TempRepo bare(true);
  repo.commit("a.txt", "1\n");
  repo.git({"remote", "add", "origin", bare.path().string()});
  repo.git({"push", "-q", "origin", "main"});
  const std::uint32_t id = open(repo.path());
  EXPECT_EQ(ok("fetch", {{"repoId", id}}), json(nullptr));
  ASSERT_TRUE(core->wait_idle(30s));
  const json fetch = ok("get_snapshot", {{"repoId", id}})["fetch"];
  EXPECT_EQ(fetch["running"], false);
  EXPECT_EQ(fetch["lastError"], nullptr);
  EXPECT_TRUE(fetch["lastAtMs"].is_number());

  EXPECT_EQ(ok("set_window_focused", {{"focused", false}}), json(nullptr));
  EXPECT_EQ(ok("set_window_focused", {{"focused", true}}), json(nullptr));
}

TEST_F(DispatcherTest, ASecondWorktreeSwitchWhileOneIsUnderWaySaysSo) {
  testing::TempDir gates;
  // The status read of the worktree switched to waits while "hold" exists, so the first switch
  // stays under way.
  testing::FakeGit fake(testing::held_subcommand_script(gates.path(), "status", "statuses"));
  core = make_core(git::GitRunner(log).with_login_path(fake.path_value()));
  auto manager = *core->repos();
  manager->set_limits({.switch_status_wait = 30s});
  testing::TempRepo repo;
  repo.commit("a.txt", "1\n");
  testing::TempDir elsewhere;
  const std::filesystem::path linked = elsewhere / "linked";
  repo.git({"worktree", "add", "-q", "-b", "side", linked.string()});
  const std::uint32_t id = open(repo.path());
  ASSERT_TRUE(core->wait_idle(30s));
  const auto r = *manager->get(id);

  testing::write_file(gates / "hold", "");
  auto first = std::async(std::launch::async, [&] {
    return call("set_active_worktree", {{"repoId", id}, {"path", linked.string()}});
  });
  // Whatever fails below, the held git goes on before the wait for the first switch.
  testing::RemovedAtExit unhold(gates / "hold");
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!r->read_slot([](const repo::Slot& slot) { return slot.switching; }) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  const CoreError second =
      err("set_active_worktree", {{"repoId", id}, {"path", repo.path().string()}});
  EXPECT_EQ(error_code_name(second.code), error_code_name(ErrorCode::busy));
  EXPECT_EQ(second.message,
            "A worktree switch is under way on this repository. Switch worktrees once it is "
            "done.");
  std::filesystem::remove(gates / "hold");
  const auto switched = first.get();
  ASSERT_TRUE(switched) << switched.error().message;
  EXPECT_EQ((*switched)["activeWorktree"], linked.string());
}

}  // namespace
}  // namespace vyn::dispatch
