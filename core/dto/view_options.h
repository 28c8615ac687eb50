// The JSON form of the history view's options, read from set_view_options and written into
// snapshots. Pure functions.
#pragma once

#include "core/dto/reader.h"
#include "core/repo/view_options.h"

namespace vyn::dto {

// {branches, showRemotes, showTags, showStashes} or the same four as an array; `branches`
// null or absent is every branch, `showStashes` defaults to true.
Read<repo::ViewOptions> read_view_options(json& value);

// Every key written; `branches` null for every branch.
json to_value(const repo::ViewOptions& options);

}  // namespace vyn::dto
