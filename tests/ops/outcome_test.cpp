// The reply of an operation: how each ending becomes an outcome, the JSON form on the wire, the
// hint filter, and what a late stop makes of an ending.
#include "core/ops/outcome.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/dto/op_outcome.h"
#include "core/repo/paths.h"
#include "tests/support/temp_repo.h"

namespace vyn::ops {
namespace {

using nlohmann::json;
using Hint = dto::OpHint;

// A snapshot for repo 3 whose active worktree is `active`; the tests below read only that field,
// which decides which MakeActive hints are dropped.
repo::Snapshot snapshot_at(std::string active) {
  repo::Snapshot s;
  s.repo_id = 3;
  s.active_worktree = std::move(active);
  return s;
}

// nlohmann::json orders object keys alphabetically by default, hence the sorted list; an outcome
// with nothing set still has every key, with empty lists, a null detail and "done" as its status.
TEST(OpOutcomeForm, KeysAndEmptyLists) {
  dto::OpOutcome outcome;
  outcome.op_id = std::numeric_limits<std::uint64_t>::max();
  outcome.title = "Check out x";
  outcome.message = "Checked out x.";
  const json value = dto::to_value(outcome);
  std::vector<std::string> keys;
  for (const auto& [key, _] : value.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"dangers", "detail", "hints", "logFrom", "logTo",
                                            "message", "opId", "snapshot", "status", "title"}));
  EXPECT_EQ(value["dangers"], json::array());
  EXPECT_EQ(value["hints"], json::array());
  EXPECT_TRUE(value["detail"].is_null());
  EXPECT_EQ(value["status"], "done");
  EXPECT_TRUE(value["opId"].is_number_unsigned());
  // The largest 64-bit id stays unsigned and is written out in full digits, not as a
  // floating-point value.
  EXPECT_EQ(value.dump().find("18446744073709551615") != std::string::npos, true);
  EXPECT_TRUE(value["snapshot"].is_object());
}

TEST(OpOutcomeForm, DangersAndHints) {
  // A danger without a detail keeps the key with null.
  EXPECT_EQ(dto::to_value(dto::Danger{dto::DangerKind::prune_worktrees_loses_commits, "m",
                                      std::nullopt, "t"}),
            json({{"detail", nullptr}, {"kind", "prune_worktrees_loses_commits"},
                  {"message", "m"}, {"token", "t"}}));
  // Each hint is written as its snake_case kind next to its own fields, and an absent `to` is
  // written as null.
  EXPECT_EQ(dto::to_value(Hint{Hint::Fetch{}}), json({{"kind", "fetch"}}));
  EXPECT_EQ(dto::to_value(Hint{Hint::ForcePush{"main", "origin", std::nullopt}}),
            json({{"branch", "main"}, {"kind", "force_push"}, {"remote", "origin"}, {"to", nullptr}}));
  EXPECT_EQ(dto::to_value(Hint{Hint::ChoosePullMode{"main"}}),
            json({{"branch", "main"}, {"kind", "choose_pull_mode"}}));
  EXPECT_EQ(dto::to_value(Hint{Hint::Skip{"abc"}}), json({{"commit", "abc"}, {"kind", "skip"}}));
  EXPECT_EQ(dto::to_value(Hint{Hint::Push{"b", "r"}}),
            json({{"branch", "b"}, {"kind", "push"}, {"remote", "r"}}));
  EXPECT_EQ(dto::to_value(Hint{Hint::MakeActive{"/w"}}), json({{"kind", "make_active"}, {"worktree", "/w"}}));
  // Every status has a wire name, not only the one checked by value below.
  for (auto status : {dto::OpStatus::done, dto::OpStatus::stopped, dto::OpStatus::failed,
                      dto::OpStatus::needs_confirmation}) {
    EXPECT_FALSE(dto::name_of(status).empty());
  }
  EXPECT_EQ(dto::name_of(dto::OpStatus::needs_confirmation), "needs_confirmation");
}

TEST(AssembleOutcome, EachEnding) {
  const auto outcome = [](OpEnd end) {
    // The pair {4, 6} is the range of command-log ids the operation wrote, copied into log_from
    // and log_to.
    return assemble_outcome(9, "T", std::move(end), std::pair<std::uint64_t, std::uint64_t>{4, 6},
                            snapshot_at("/w"));
  };
  auto done = outcome(Done{"ok"});
  EXPECT_EQ(done.status, dto::OpStatus::done);
  EXPECT_EQ(done.detail, std::nullopt);
  EXPECT_EQ(done.log_from, 4u);
  EXPECT_EQ(done.log_to, 6u);
  EXPECT_EQ(done.title, "T");
  // A refusal is sent with the failed status and keeps its message.
  auto refused = outcome(Refused{"no"});
  EXPECT_EQ(refused.status, dto::OpStatus::failed);
  EXPECT_EQ(refused.message, "no");
  auto stopped = outcome(Stopped{"conflicts", "out", {Hint{Hint::Skip{"c"}}}});
  EXPECT_EQ(stopped.status, dto::OpStatus::stopped);
  EXPECT_EQ(stopped.hints.size(), 1u);
  const dto::Danger a{dto::DangerKind::abort, "First.", std::nullopt, std::nullopt};
  const dto::Danger b{dto::DangerKind::drop_stash, "Second.", std::nullopt, "t"};
  auto confirm = outcome(NeedsConfirmation{{a, b}});
  EXPECT_EQ(confirm.status, dto::OpStatus::needs_confirmation);
  // The danger messages are joined with one space: "First." + " " + "Second.".
  EXPECT_EQ(confirm.message, "First. Second.");
  EXPECT_EQ(confirm.dangers.size(), 2u);
  EXPECT_EQ(confirm.detail, std::nullopt);
  // With no log range, both ends of the range are 0.
  auto nothing_written = assemble_outcome(9, "T", Done{"ok"}, std::nullopt, snapshot_at("/w"));
  EXPECT_EQ(nothing_written.log_from, 0u);
  EXPECT_EQ(nothing_written.log_to, 0u);
}

TEST(AssembleOutcome, MakeActiveHintsForTheActiveWorktreeAreDropped) {
  vyn::testing::TempDir dir;
  std::filesystem::create_directory(dir / "w");
  // The symlink makes the hint's path different in text but equal once made canonical.
  std::filesystem::create_directory_symlink(dir / "w", dir / "link");
  const std::string active = repo::canonical(dir / "w").string();
  auto outcome = assemble_outcome(
      1, "T",
      Failed{"m", "d",
             {Hint{Hint::MakeActive{(dir / "link").string()}}, Hint{Hint::MakeActive{"/other"}},
              Hint{Hint::Fetch{}}}},
      std::nullopt, snapshot_at(active));
  // Only the hint that resolves to the active worktree is dropped, even though it was given
  // through the link; the other hints keep their order.
  EXPECT_EQ(outcome.hints,
            (std::vector<Hint>{Hint{Hint::MakeActive{"/other"}}, Hint{Hint::Fetch{}}}));
}

TEST(AfterStop, ALateStopKeepsWhatWasDoneReadable) {
  // A Done message becomes the detail of a "Stopped." failure.
  EXPECT_EQ(std::get<Failed>(after_stop(Done{"Created branch x."})),
            (Failed{"Stopped.", "Created branch x.", {}}));
  // The message and the detail are joined with a line feed.
  EXPECT_EQ(std::get<Failed>(after_stop(DoneWithDetail{"Checked out m.", "out", {}})),
            (Failed{"Stopped.", "Checked out m.\nout", {}}));
  // The failure's own message and its hints are not kept; its absent detail stays absent.
  EXPECT_EQ(std::get<Failed>(after_stop(Failed{"f", std::nullopt, {Hint{Hint::Fetch{}}}})),
            (Failed{"Stopped.", std::nullopt, {}}));
  // A Stopped ending keeps git's detail and loses its message.
  EXPECT_EQ(std::get<Failed>(after_stop(Stopped{"s", "git said", {}})),
            (Failed{"Stopped.", "git said", {}}));
  // An error ends with an empty detail, not an absent one.
  EXPECT_EQ(std::get<Failed>(after_stop(CoreError::make(ErrorCode::io, "Stopped."))),
            (Failed{"Stopped.", "", {}}));
  // A refusal is returned unchanged.
  EXPECT_TRUE(std::holds_alternative<Refused>(after_stop(Refused{"r"})));
}

}  // namespace
}  // namespace vyn::ops
