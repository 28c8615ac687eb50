// Helpers for writing the wire forms: an absent value is written as null, never left out.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

namespace vyn {

template <class T>
nlohmann::json or_null(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// Writes a present value with `write`.
template <class T, class Write>
nlohmann::json or_null(const std::optional<T>& value, Write&& write) {
  return value ? nlohmann::json(write(*value)) : nlohmann::json(nullptr);
}

}  // namespace vyn
