// The readers of the page's requests: a command's JSON arguments read into their record and
// written back, exactly as the dispatcher does. The first byte picks the command, the rest is
// the JSON text of the arguments. A record that reads must write as JSON, read again from that
// text to the same value, and refuse a key it does not know; a refusal must be a clean error.
#include <string>

#include "core/dispatch_args.h"
#include "fuzz/fuzz_support.h"

using namespace vyn;
using nlohmann::json;

namespace {

constexpr int kCommands = 30;

void check_error(const CoreError& error) {
  FUZZ_CHECK(error.code == ErrorCode::bad_request);
  FUZZ_CHECK(!error.message.empty() && fuzz::is_text(error.message));
  if (error.detail) FUZZ_CHECK(fuzz::is_text(*error.detail));
  fuzz::wire_text(error.serialize());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text = fuzz::as_text(data + 1, size - 1);
  json args = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (args.is_discarded()) return 0;

  const int pick = data[0] % (kCommands + 1);
  const std::string cmd =
      pick == kCommands ? std::string("no_such_command")
                        : std::string(dispatch::command_name(static_cast<dispatch::Command>(pick)));
  FUZZ_CHECK(pick == kCommands || dispatch::find_command(cmd) == static_cast<dispatch::Command>(pick));

  const bool is_object = args.is_object();
  json original = args;
  auto read = dispatch::read_args_as_json(cmd, std::move(args));
  if (!read) {
    check_error(read.error());
    return 0;
  }
  FUZZ_CHECK(pick != kCommands && is_object);

  // Written back, through the wire's text, and read again: the same record.
  const std::string wire = fuzz::wire_text(*read);
  json again = json::parse(wire, nullptr, false);
  FUZZ_CHECK(!again.is_discarded());
  auto reread = dispatch::read_args_as_json(cmd, again);
  if (!reread) {
    std::fprintf(stderr, "written form refused: %s / %s\n", read.error().message.c_str(),
                 wire.c_str());
  }
  FUZZ_CHECK(reread.has_value());
  FUZZ_CHECK(*reread == *read);

  // A key no record has is refused, never skipped.
  original["zzNotAField"] = 1;
  auto widened = dispatch::read_args_as_json(cmd, std::move(original));
  FUZZ_CHECK(!widened);
  check_error(widened.error());

  if (cmd == "run_op") {
    // The order number read first agrees with the whole arguments.
    auto numbered = dispatch::parse_run_op_args(json::parse(text));
    FUZZ_CHECK(numbered.args && numbered.number);
    FUZZ_CHECK(numbered.number->repo_id == numbered.args->repo_id);
    FUZZ_CHECK(numbered.number->client_id == numbered.args->client_id);
    FUZZ_CHECK(numbered.number->client_seq == numbered.args->client_seq);
  }
  return 0;
}
