// The dispatcher's argument side: command names, arguments that are not an object, and the
// errors of reading and of writing a reply.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "core/dispatch_args.h"

namespace vyn::dispatch {
namespace {

using nlohmann::json;

TEST(DispatchArgs, FindsCommandsByExactName) {
  // Casts each index 0 to 29 to a Command and requires its name to look up to that same value, so
  // the first thirty values need distinct names that find_command knows.
  for (std::size_t i = 0; i < 30; ++i) {
    auto command = static_cast<Command>(i);
    EXPECT_EQ(find_command(command_name(command)), command);
  }
  // Lookup is exact: a different case, a leading or trailing space, the empty string or a
  // hyphenated spelling all find nothing.
  for (const char* name : {"Fetch", "fetch ", " fetch", "", "run-op"}) {
    EXPECT_EQ(find_command(name), std::nullopt) << name;
  }
}

TEST(DispatchArgs, UnknownCommandIsReportedBeforeTheArguments) {
  // The arguments are null, which would otherwise be refused as not an object. Getting the
  // unknown-command error, with no detail and no "Bad arguments" message, shows the name is
  // checked first.
  auto got = read_args_as_json("Fetch", json(nullptr));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), CoreError::make(ErrorCode::bad_request, "Unknown command: Fetch"));
}

TEST(DispatchArgs, OnlyAnObjectIsRead) {
  struct Case {
    const char* cmd;
    std::string args;
    std::string detail;
  };
  // 100000 opening brackets followed by as many closing ones, 200000 bytes in all. The expected
  // detail quotes the first 100 bytes, an ellipsis and the full size.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // Non-object values are quoted in compact form with spaces dropped and object keys sorted. So
  // {"b":...,"a":...} is quoted with "a" first, and 1e3 is quoted as 1000.0.
  const Case cases[] = {
      {"perf_mark", R"(null)", "expected a JSON object, got null"},
      {"get_snapshot", R"([1])", "expected a JSON object, got [1]"},
      {"get_rows", R"([1, 2, 3, 4])", "expected a JSON object, got [1,2,3,4]"},
      {"fetch", R"(42)", "expected a JSON object, got 42"},
      {"fetch", R"(true)", "expected a JSON object, got true"},
      {"fetch", R"("a \"b\"\n")", R"(expected a JSON object, got "a \"b\"\n")"},
      {"get_app_state", R"([])", "expected a JSON object, got []"},
      {"run_op", R"(1.5)", "expected a JSON object, got 1.5"},
      {"fetch", R"([{"b":[1,{}],"a":"x\u0001"},[],{},-2,1e3])",
       R"(expected a JSON object, got [{"a":"x\u0001","b":[1,{}]},[],{},-2,1000.0])"},
      // far deeper than a recursive writer's stack allows, and quoted by its start only
      {"fetch", deep,
       "expected a JSON object, got " + std::string(100, '[') + "… (" + std::to_string(deep.size()) +
           " bytes)"},
  };
  for (const auto& c : cases) {
    auto got = read_args_as_json(c.cmd, json::parse(c.args));
    ASSERT_FALSE(got.has_value()) << c.cmd << " " << c.args.substr(0, 60);
    EXPECT_EQ(got.error(), CoreError::make(ErrorCode::bad_request,
                                           std::string("Bad arguments for ") + c.cmd, c.detail))
        << c.args.substr(0, 60);
  }
}

TEST(DispatchArgs, SharedRecordsNameTheirOwnCommand) {
  for (const char* cmd : {"worktree_files", "set_active_worktree"}) {
    // The same record type serves both commands, and the name passed to parse_args is the one that
    // appears in the error.
    auto got = parse_args<dto::WorktreePathArgs>(cmd, json::parse(R"({"repoId":1,"path":7})"));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), CoreError::make(ErrorCode::bad_request,
                                           std::string("Bad arguments for ") + cmd,
                                           "invalid type: integer `7`, expected path string"));
  }
}

// parse_args yields the typed record, with camelCase keys such as repoId landing in snake_case
// fields such as repo_id.
TEST(DispatchArgs, ParsedRecordCarriesTheValues) {
  auto got = parse_args<dto::GetRowsArgs>(
      "get_rows", json::parse(R"({"repoId":3,"generation":9,"start":100,"count":50})"));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->repo_id, 3u);
  EXPECT_EQ(got->generation, 9u);
  EXPECT_EQ(got->start, 100u);
  EXPECT_EQ(got->count, 50u);
}

TEST(DispatchArgs, ReplyThatCannotBeWrittenLosesOnlyTheAnswer) {
  // The callable's JSON is returned as the reply; dumping it shows the keys sorted.
  auto ok = encode_reply([] { return json{{"b", 1}, {"a", 2}}; });
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->dump(), R"({"a":2,"b":1})");

  // An exception thrown while building the reply becomes an io error whose detail is the
  // exception's message.
  auto failed = encode_reply([]() -> json { throw std::runtime_error("cannot write"); });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(),
            CoreError::make(ErrorCode::io, "Could not encode the result", "cannot write"));
}

}  // namespace
}  // namespace vyn::dispatch
