// The reply envelope of the bridge: {"ok": value} or {"err": {code, message, detail}}. The
// page's transport unwraps it; a reply is always resolved with one, never rejected.
#pragma once

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace vyn::desktop {

inline nlohmann::json ok_envelope(nlohmann::json value) {
  nlohmann::json out = nlohmann::json::object();
  out["ok"] = std::move(value);
  return out;
}

inline nlohmann::json err_envelope(const CoreError& error) {
  nlohmann::json out = nlohmann::json::object();
  out["err"] = error.serialize();
  return out;
}

}  // namespace vyn::desktop
