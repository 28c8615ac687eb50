// The error value of the whole core. Fallible steps return Result<T>; nothing throws across a
// module boundary. Plain value type: copy freely between threads.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vyn {

// Declaration order is part of the wire contract (the index of each code).
enum class ErrorCode : std::uint8_t {
  not_a_repo,
  bare_repo,
  path_missing,
  git_not_found,
  git_failed,
  unknown_repo,
  stale_generation,
  bad_request,
  io,
  bad_name,
  busy,
  nothing_to_do,
};

std::string_view error_code_name(ErrorCode code);

struct CoreError {
  ErrorCode code = ErrorCode::io;
  std::string message;
  std::optional<std::string> detail;

  static CoreError make(ErrorCode code, std::string message,
                        std::optional<std::string> detail = std::nullopt) {
    return CoreError{code, std::move(message), std::move(detail)};
  }

  // A copy whose message and detail have their URL credentials masked.
  CoreError masked() const;

  // {code, detail, message}; never fails.
  nlohmann::json serialize() const;

  bool operator==(const CoreError&) const = default;
};

template <class T>
using Result = std::expected<T, CoreError>;

// Shorthand for returning an error from a function that returns Result<T>.
inline std::unexpected<CoreError> fail(ErrorCode code, std::string message,
                                       std::optional<std::string> detail = std::nullopt) {
  return std::unexpected(CoreError::make(code, std::move(message), std::move(detail)));
}

inline std::unexpected<CoreError> fail(CoreError error) {
  return std::unexpected(std::move(error));
}

}  // namespace vyn
