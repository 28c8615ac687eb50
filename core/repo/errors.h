// The repository manager's refusals, each worded in one place.
#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"

namespace vyn::repo {

CoreError not_a_repo();
CoreError bare_repo();
CoreError not_owned();
CoreError busy_with_op();
CoreError busy_with_fetch();
CoreError unknown_repo(std::uint32_t id);
// The repository's common git folder was deleted or moved while it was open.
CoreError git_folder_gone(const std::string& common_dir);

}  // namespace vyn::repo
