// The one-time copy of "state.json" from the configuration folder of earlier releases. Blocking
// file work; run once at start-up before the store loads.
#pragma once

#include <filesystem>

#include "core/error.h"

namespace vyn::store {

// True when the file was copied; false when there was nothing to do (the marker ".migrated"
// exists, the new folder is already in use, or the old folder has no settings). The old
// folder is never changed. A failure writes no marker, so the next start tries again.
Result<bool> migrate_config(const std::filesystem::path& old_folder,
                            const std::filesystem::path& new_folder);

}  // namespace vyn::store
