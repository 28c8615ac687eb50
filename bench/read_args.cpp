// read_args CMD JSON: reads JSON as the arguments of bridge command CMD the way the dispatcher
// does and prints one line: the record written back as JSON, or the refusal as the error
// object {code, detail, message} (exit status 1).
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "core/dispatch_args.h"

namespace {

void print(const nlohmann::json& value) {
  std::puts(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: read_args CMD JSON\n");
    return 2;
  }
  auto args = nlohmann::json::parse(argv[2], nullptr, /*allow_exceptions=*/false);
  if (args.is_discarded()) {
    std::fprintf(stderr, "read_args: the arguments are not JSON text\n");
    return 2;
  }
  auto read = vyn::dispatch::read_args_as_json(argv[1], std::move(args));
  if (!read) {
    print(read.error().serialize());
    return 1;
  }
  print(*read);
  return 0;
}
