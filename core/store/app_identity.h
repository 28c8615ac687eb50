// The application's identifiers, chosen once here: the name of its per-user configuration
// folder, the identifier the launcher script names, and the older identifier whose folder the
// first start copies the settings from.
#pragma once

#include <string_view>

namespace vyn::store {

inline constexpr std::string_view kAppId = "dev.vyn.Vyn";
// The configuration folder of earlier releases, a sibling of the current one.
inline constexpr std::string_view kOlderAppId = "dev.vyn.app";

}  // namespace vyn::store
