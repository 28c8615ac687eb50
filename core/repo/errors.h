// The repository manager's refusals, each worded in one place.
#pragma once

#include <cstdint>

#include "core/error.h"

namespace vyn::repo {

CoreError not_a_repo();
CoreError bare_repo();
CoreError not_owned();
CoreError busy_with_op();
CoreError busy_with_fetch();
CoreError unknown_repo(std::uint32_t id);

}  // namespace vyn::repo
