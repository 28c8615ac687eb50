// Fixtures of the dispatcher's tests: a Core over real git with a temporary configuration
// folder and a recording sink, commands sent through dispatch, and waits for the history.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/core.h"
#include "core/dispatch/dispatch.h"
#include "core/git/command_log.h"
#include "core/git/runner.h"
#include "tests/support/recording_sink.h"
#include "tests/support/temp_repo.h"

namespace vyn::dispatch {

using json = nlohmann::json;
using namespace std::chrono_literals;

struct DispatchFixture : ::testing::Test {
  testing::TempDir config;
  std::shared_ptr<git::CommandLog> log = git::CommandLog::create();
  std::shared_ptr<testing::RecordingSink> sink = std::make_shared<testing::RecordingSink>();
  std::shared_ptr<Core> core;

  DispatchFixture() { testing::prepare_git_environment(); }

  void SetUp() override { core = make_core(git::GitRunner(log)); }

  // Background work must not outlive the folders the test deletes.
  void TearDown() override {
    if (core) {
      EXPECT_TRUE(core->wait_idle(30s)) << "background work did not end";
    }
  }

  std::shared_ptr<Core> make_core(Result<git::GitRunner> git) {
    return Core::assemble(config.path(), std::nullopt, sink, log, std::move(git));
  }

  Result<json> call(std::string_view cmd, json args) {
    return dispatch(core, cmd, std::move(args));
  }

  // The reply of a command that must succeed.
  json ok(std::string_view cmd, json args) {
    auto reply = call(cmd, std::move(args));
    EXPECT_TRUE(reply.has_value()) << cmd << ": " << (reply ? "" : reply.error().message);
    return reply ? *reply : json();
  }

  // The error of a command that must fail.
  CoreError err(std::string_view cmd, json args) {
    auto reply = call(cmd, std::move(args));
    EXPECT_FALSE(reply.has_value()) << cmd << " answered " << (reply ? reply->dump() : "");
    return reply ? CoreError{} : reply.error();
  }

  std::uint32_t open(const std::filesystem::path& path) {
    const json snapshot = ok("open_repo", {{"path", path.string()}});
    const auto id = snapshot.value("repoId", 0u);
    wait_loaded(id);
    return id;
  }

  void wait_loaded(std::uint32_t id) {
    auto repo = (*core->repos())->get(id);
    ASSERT_TRUE(repo);
    auto done = (*repo)->load_id.wait_until([](const auto& v) { return !v.has_value(); },
                                            std::chrono::steady_clock::now() + 20s, {});
    ASSERT_TRUE(done.has_value()) << "the history load did not end";
  }

  std::uint64_t generation(std::uint32_t id) {
    return ok("get_snapshot", {{"repoId", id}}).value("generation", std::uint64_t{0});
  }
};

inline void expect_error(const CoreError& error, ErrorCode code, const std::string& message,
                         std::optional<std::string> detail = std::nullopt) {
  EXPECT_EQ(error_code_name(error.code), error_code_name(code));
  EXPECT_EQ(error.message, message);
  EXPECT_EQ(error.detail, detail);
}

}  // namespace vyn::dispatch
