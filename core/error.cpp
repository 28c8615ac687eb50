/*
 * Gives each error code its wire name, makes copies with URL credentials masked, and turns an
 * error into a JSON object.
 */
#include "core/error.h"

#include "core/json_util.h"
#include "core/mask.h"

namespace vyn {

std::string_view error_code_name(ErrorCode code) {
  switch (code) {
    case ErrorCode::not_a_repo: return "not_a_repo";
    case ErrorCode::bare_repo: return "bare_repo";
    case ErrorCode::path_missing: return "path_missing";
    case ErrorCode::git_not_found: return "git_not_found";
    case ErrorCode::git_failed: return "git_failed";
    case ErrorCode::unknown_repo: return "unknown_repo";
    case ErrorCode::stale_generation: return "stale_generation";
    case ErrorCode::bad_request: return "bad_request";
    case ErrorCode::io: return "io";
    case ErrorCode::bad_name: return "bad_name";
    case ErrorCode::busy: return "busy";
    case ErrorCode::nothing_to_do: return "nothing_to_do";
  }
  // Reached only for a value outside the listed codes.
  return "io";
}

CoreError CoreError::masked() const {
  // Detail starts empty in the copy and is masked only when the original has one.
  CoreError copy{code, mask::mask_text_owned(message), std::nullopt};
  if (detail) copy.detail = mask::mask_text_owned(*detail);
  return copy;
}

nlohmann::json CoreError::serialize() const {
  nlohmann::json out = nlohmann::json::object();
  out["code"] = std::string(error_code_name(code));
  out["message"] = message;
  out["detail"] = or_null(detail);
  return out;
}

}  // namespace vyn
