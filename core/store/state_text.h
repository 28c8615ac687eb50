// The text form of "state.json" and its reading. Pure functions.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>


namespace vyn::store {

// Members in byte order of their keys at every depth, two spaces per level, one member or
// element per line, {} and [] for empty ones, only what JSON requires escaped (the other
// controls as \u00xx), all other text as UTF-8, no newline at the end.
std::string state_text(const nlohmann::json& object);

// Why the bytes gave no value.
struct StateParseError {
  std::string reason;     // the parser's message, or why a well-formed file was refused
  bool too_deep = false;  // well-formed JSON, but nested deeper than the store reads
};

// The parsed value, or why there is none. Nesting deeper than any file the store writes is
// refused, so that carrying unknown members through saves can never exhaust the stack; such a
// file is still told apart from one that is not JSON at all.
std::expected<nlohmann::json, StateParseError> parse_state(std::string_view bytes);

}  // namespace vyn::store
