// The dispatcher: the core's single entry for the page. One call reads the command's
// arguments (before any work), does the command's work through the core, the manager and the
// store, and writes the reply as JSON. Calls run concurrently on the callers' threads and may
// block (locks, git, the blocking pool); the dispatcher keeps no state of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace vyn {
class Core;
}

namespace vyn::repo {
class RepoState;
}

namespace vyn::dispatch {

// The reply of the command `cmd` (compared byte for byte), or its error. Not masked.
Result<nlohmann::json> dispatch(const std::shared_ptr<Core>& core, std::string_view cmd,
                                nlohmann::json args);

// The same reply written as JSON text. A page of rows is written straight from the model,
// without building a JSON value first. Bytes that are not UTF-8 are replaced.
Result<std::string> dispatch_text(const std::shared_ptr<Core>& core, std::string_view cmd,
                                  nlohmann::json args);

// The rows of the commits named one per line of git's output (a "\r" before the "\n" and
// white space around the line do not count), in line order; lines naming no loaded row are
// skipped. The caller holds the repository's read lock.
std::vector<std::uint32_t> rows_of_hashes(const repo::RepoState& model, std::string_view text);

}  // namespace vyn::dispatch
