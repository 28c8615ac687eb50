// Starting the planned editor detached from the application. A thread of its own waits for
// each started editor, so that none stays a zombie; nothing is shared between launches.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace vyn::editor {

// Starts argv[0] (looked up on the login PATH, else the process's PATH, when it is a bare
// name) in `folder`, with the null device for its standard streams, in a process group of its
// own and with PATH set to the login PATH when there is one. Returns once it has started.
Result<void> launch(const std::vector<std::string>& argv, const std::string& folder,
                    const std::optional<std::string>& login_path);

}  // namespace vyn::editor
