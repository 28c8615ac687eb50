// Shared by the operation tests: a real repository, an operation context over it whose runner
// logs into a private command log, and requests read from JSON text as the page sends them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/dto/op_request.h"
#include "core/git/command_log.h"
#include "core/git/runner.h"
#include "core/ops/context.h"
#include "core/repo/paths.h"
#include "tests/support/temp_repo.h"

namespace vyn::ops::testing {

using Args = std::vector<std::string>;

inline dto::OpRequest request(const nlohmann::json& value) {
  nlohmann::json copy = value;
  auto read = dto::OpRequest::deserialize(copy);
  if (!read) ADD_FAILURE() << "request did not read: " << read.error() << " in " << value.dump();
  return read ? std::move(*read) : dto::OpRequest{};
}

class OpsTest : public ::testing::Test {
 protected:
  std::shared_ptr<git::CommandLog> log = git::CommandLog::create();
  vyn::testing::TempRepo repo;

  std::filesystem::path root() const { return repo::canonical(repo.path()); }

  // A context as the operation body builds it, working in `cwd` (the repository by default).
  OpContext context(std::filesystem::path cwd = {}) const {
    OpContext ctx;
    ctx.stop = std::make_shared<git::Stop>();
    ctx.runner = git::GitRunner(log).for_repo(1).for_op(7, ctx.stop);
    ctx.root = root();
    ctx.cwd = cwd.empty() ? root() : repo::canonical(cwd);
    ctx.git_dir = root() / ".git";
    ctx.repo_id = 1;
    ctx.op_id = 7;
    return ctx;
  }

  // The command-log records since the last call, oldest first.
  std::vector<git::CommandRecord> runs() {
    auto records = log->query({seen_, std::nullopt, false});
    std::sort(records.begin(), records.end(),
              [](const auto& a, const auto& b) { return a.id < b.id; });
    if (!records.empty()) seen_ = records.back().id;
    return records;
  }

  std::vector<Args> writes() {
    std::vector<Args> out;
    for (const auto& r : runs()) {
      if (r.kind == git::CommandKind::write) out.push_back(r.args);
    }
    return out;
  }

  std::string rev(const std::string& what) const {
    return vyn::testing::trim(repo.git({"rev-parse", what}));
  }

  bool has_ref(const std::string& ref) const {
    return repo.git_result({"rev-parse", "--verify", "--quiet", ref}).code == 0;
  }

 private:
  std::uint64_t seen_ = 0;
};

}  // namespace vyn::ops::testing
