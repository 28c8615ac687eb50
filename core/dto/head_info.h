// The JSON form of where HEAD stands ({branch, hash}), read as a request's `expectHead` and
// written into snapshots. Pure functions.
#pragma once

#include "core/dto/reader.h"
#include "core/git/head_info.h"

namespace vyn::dto {

// Object or [branch, hash]; each null or a string. Unknown keys are skipped, so {} reads as
// neither branch nor hash. Read from inside an operation request.
Read<git::HeadInfo> read_head_info(json& value);

// {branch, hash}, null where absent.
json to_value(const git::HeadInfo& head);

}  // namespace vyn::dto
