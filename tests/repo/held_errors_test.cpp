/*
 * Tests HeldErrors. Before adoption it holds repo-error payloads, keeping the latest per kind and
 * dropping kinds that are cleared; adopt emits them in a fixed kind order, and later reports go
 * straight to the sink. The shape of error_payload is checked too.
 */
#include "core/repo/held_errors.h"

#include <gtest/gtest.h>

#include "tests/support/recording_sink.h"

namespace vyn::repo {
namespace {

nlohmann::json payload(const std::string& message) {
  return error_payload(3, CoreError::make(ErrorCode::io, message));
}

std::vector<std::string> messages(const testing::RecordingSink& sink) {
  std::vector<std::string> out;
  for (const auto& e : sink.named("repo-error")) out.push_back(e.payload["error"]["message"]);
  return out;
}

TEST(HeldErrors, HeldUntilAdoptionThenEmittedInKindOrder) {
  testing::RecordingSink sink;
  // Built with false, it holds reports until adopt.
  HeldErrors held(false);
  held.report(sink, ErrorKind::stashes, payload("stashes"));
  held.report(sink, ErrorKind::history_load, payload("load 1"));
  held.report(sink, ErrorKind::history_load, payload("load 2"));
  held.report(sink, ErrorKind::status, payload("status"));
  held.clear(ErrorKind::status);
  held.report(sink, ErrorKind::worktree, payload("worktree"));
  held.report(sink, ErrorKind::live_updates, payload("live"));
  EXPECT_TRUE(sink.events().empty());

  held.adopt(sink);
  // The emitted order differs from the report order, so it follows the kind; "load 2" replaced
  // "load 1", and the status error was cleared before adoption, so it is never sent.
  EXPECT_EQ(messages(sink),
            (std::vector<std::string>{"live", "worktree", "load 2", "stashes"}));
  // A second adopt emits nothing more.
  held.adopt(sink);
  EXPECT_EQ(messages(sink).size(), 4u) << "adoption happens once";

  held.report(sink, ErrorKind::status, payload("later"));
  EXPECT_EQ(messages(sink).back(), "later") << "after adoption errors go out at once";
}

TEST(HeldErrors, PayloadForm) {
  const auto p = error_payload(7, CoreError::make(ErrorCode::git_failed, "m", "d"));
  EXPECT_EQ(p.dump(), R"({"error":{"code":"git_failed","detail":"d","message":"m"},"repoId":7})");
}

}  // namespace
}  // namespace vyn::repo
