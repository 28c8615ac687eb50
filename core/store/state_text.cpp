#include "core/store/state_text.h"

#include <string>

namespace vyn::store {
namespace {

// Far deeper than the store's own members (four levels); a file nested deeper is not ours.
constexpr int kMaxDepth = 128;

struct TooDeep {};

std::string parser_reason(const std::string& what) {
  // nlohmann prefixes its messages with "[json.exception.parse_error.N] "; the user needs
  // only the rest.
  const auto close = what.find("] ");
  return close == std::string::npos ? what : what.substr(close + 2);
}

}  // namespace

std::string state_text(const nlohmann::json& object) {
  return object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

dto::Read<nlohmann::json> parse_state(std::string_view bytes) {
  auto limit = [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
    if (depth > kMaxDepth) throw TooDeep{};
    return true;
  };
  try {
    return nlohmann::json::parse(bytes.begin(), bytes.end(), limit);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(parser_reason(e.what()));
  } catch (const TooDeep&) {
    return std::unexpected(std::string("recursion limit exceeded"));
  }
}

}  // namespace vyn::store
