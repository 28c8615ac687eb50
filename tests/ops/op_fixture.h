// Shared by the operation tests: a real repository, an operation context over it whose runner
// logs into a private command log, and requests read from JSON text as the page sends them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/dto/op_request.h"
#include "core/dto/run_op_args.h"
#include "core/ops/body.h"
#include "core/ops/prepare.h"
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

// Hooks of an operation task that publishes nothing and is never stopped from outside.
struct QuietHooks : BodyHooks {
  Result<void> publish_running(const std::string&) override { return {}; }
  void started() override {}
  void stoppable(const std::shared_ptr<git::Stop>&) override {}
  void not_stoppable() override {}
};

inline std::string message_of(const StepOutcome& outcome) {
  return std::visit([](const auto& o) { return o.message; }, outcome);
}

}  // namespace vyn::ops::testing

namespace vyn::ops {

// Readable failures of outcome comparisons.
template <class T>
  requires(std::is_same_v<T, Done> || std::is_same_v<T, DoneWithDetail> ||
           std::is_same_v<T, Stopped> || std::is_same_v<T, Failed>)
void PrintTo(const T& o, std::ostream* os) {
  *os << "{" << o.message << "}";
  if constexpr (!std::is_same_v<T, Done>) {
    *os << " detail {" << o.detail.value_or("(none)") << "} hints [";
    for (const auto& hint : o.hints) *os << dto::kind_name(hint) << " ";
    *os << "]";
  }
}

}  // namespace vyn::ops

namespace vyn::ops::testing {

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

  // The request's run closure, as the body calls it once every danger was confirmed.
  StepResult step(const nlohmann::json& value, std::vector<dto::Danger> dangers = {},
                  const OpContext* ctx = nullptr) {
    const auto req = request(value);
    auto prepared = prepare(req);
    if (!prepared) return std::unexpected(prepared.error());
    return prepared->run(ctx ? *ctx : context(), std::move(dangers));
  }

  // The whole operation body for the request, with the given confirmations.
  OpResult body(const nlohmann::json& value, const std::vector<dto::Confirmed>& confirmed = {},
                OpContext* ctx = nullptr) {
    const auto req = request(value);
    auto prepared = prepare(req);
    if (!prepared) return OpResult{std::nullopt, prepared.error()};
    QuietHooks hooks;
    OpContext own = context();
    return run_body(ctx ? *ctx : own, req, confirmed, std::move(*prepared), hooks);
  }

  // {branch, hash} of HEAD now, as the page saw it.
  nlohmann::json head_info() const {
    const auto branch = repo.git_result({"symbolic-ref", "-q", "--short", "HEAD"});
    const auto hash = repo.git_result({"rev-parse", "--verify", "--quiet", "HEAD"});
    return {{"branch", branch.code == 0 ? nlohmann::json(vyn::testing::trim(branch.out))
                                        : nlohmann::json(nullptr)},
            {"hash", hash.code == 0 ? nlohmann::json(vyn::testing::trim(hash.out))
                                    : nlohmann::json(nullptr)}};
  }

 private:
  std::uint64_t seen_ = 0;
};

}  // namespace vyn::ops::testing
