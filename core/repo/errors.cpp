/*
 * Builds each refusal the repository manager returns as a CoreError pairing an error code with one
 * user-facing sentence. Codes are shared: both busy refusals use busy, and a folder owned by
 * another user is reported as git_failed, with the text pointing at git's own message for the
 * safe.directory command.
 */
#include "core/repo/errors.h"

#include <string>

namespace vyn::repo {

CoreError not_a_repo() {
  return CoreError::make(ErrorCode::not_a_repo, "This folder is not a git repository.");
}

CoreError bare_repo() {
  return CoreError::make(ErrorCode::bare_repo,
                         "This folder is a bare repository, which has no working tree to show.");
}

CoreError not_owned() {
  return CoreError::make(
      ErrorCode::git_failed,
      "Git will not open this repository because its folder belongs to another user. Git's "
      "message below gives the command that marks it as safe (safe.directory).");
}

CoreError busy_with_op() {
  return CoreError::make(
      ErrorCode::busy,
      "An operation is running on this repository. Close it once the operation is done.");
}

CoreError busy_with_fetch() {
  return CoreError::make(ErrorCode::busy,
                         "A fetch is running on this repository. Close it once the fetch is done.");
}

CoreError unknown_repo(std::uint32_t id) {
  // The id is written in decimal into the message, so the user sees which id was not found.
  return CoreError::make(ErrorCode::unknown_repo,
                         "No open repository has id " + std::to_string(id) + ".");
}

CoreError git_folder_gone(const std::string& common_dir) {
  // The path is inserted as given, without quoting.
  return CoreError::make(ErrorCode::path_missing,
                         "The repository's git folder " + common_dir + " is gone.");
}

}  // namespace vyn::repo
