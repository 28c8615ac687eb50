/*
 * Maps Theme to and from its wire names through one table indexed by the enumerator's value.
 * kNames must therefore stay in the enum's order: system, light, dark.
 */
#include "core/dto/theme.h"

#include <array>

namespace vyn::dto {
namespace {

constexpr std::array<std::string_view, 3> kNames = {"system", "light", "dark"};

}  // namespace

std::string_view name_of(Theme theme) { return kNames[static_cast<std::size_t>(theme)]; }

Read<Theme> read_theme(json& value) {
  auto index = read_enum(value, kNames, /*empty_map_is_unit=*/false);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<Theme>(*index);
}

json to_value(Theme theme) { return std::string(name_of(theme)); }

}  // namespace vyn::dto
