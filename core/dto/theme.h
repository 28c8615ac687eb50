// The colour theme of the settings and its wire names. Pure functions.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/dto/reader.h"

namespace vyn::dto {

enum class Theme : std::uint8_t { system, light, dark };

std::string_view name_of(Theme theme);

// A name, or a map whose one key is the name and whose value is null.
Read<Theme> read_theme(json& value);

json to_value(Theme theme);

}  // namespace vyn::dto
