// Turning a path the page sent into a real path inside a worktree, refusing anything that
// could lead out of it. Blocking (resolves links on disk); no shared state.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.h"

namespace vyn::editor {

// `root` is canonical. The canonical path of root/`path`, or bad_request for an empty, absolute
// or ".." path and for one whose links lead out of the worktree, or path_missing.
Result<std::filesystem::path> inside_worktree(const std::filesystem::path& root,
                                              std::string_view path);

}  // namespace vyn::editor
