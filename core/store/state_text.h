// The text form of "state.json" and its reading. Pure functions.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/dto/reader.h"

namespace vyn::store {

// Members in byte order of their keys at every depth, two spaces per level, one member or
// element per line, {} and [] for empty ones, only what JSON requires escaped (the other
// controls as \u00xx), all other text as UTF-8, no newline at the end.
std::string state_text(const nlohmann::json& object);

// The parsed value, or the parser's reason. Nesting deeper than any file the store writes is
// refused, so that carrying unknown members through saves can never exhaust the stack.
dto::Read<nlohmann::json> parse_state(std::string_view bytes);

}  // namespace vyn::store
