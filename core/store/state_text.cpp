#include "core/store/state_text.h"

#include <optional>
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

// Checks the syntax without building a value, at any depth (the parser keeps its own stack).
class SyntaxCheck final : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = parser_reason(e.what());
    return false;
  }

  std::optional<std::string> error;
};

}  // namespace

std::string state_text(const nlohmann::json& object) {
  return object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<nlohmann::json, StateParseError> parse_state(std::string_view bytes) {
  auto limit = [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
    if (depth > kMaxDepth) throw TooDeep{};
    return true;
  };
  try {
    return nlohmann::json::parse(bytes.begin(), bytes.end(), limit);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(StateParseError{parser_reason(e.what())});
  } catch (const TooDeep&) {
  }
  SyntaxCheck check;
  nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &check);
  if (check.error) return std::unexpected(StateParseError{*check.error});
  return std::unexpected(StateParseError{
      "it is nested deeper than " + std::to_string(kMaxDepth) + " levels", true});
}

}  // namespace vyn::store
