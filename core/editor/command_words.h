// Splitting the editor command from the settings into a program and its arguments: white space
// separates words, single or double quotes group them, and there are no escapes. Pure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace vyn::editor {

Result<std::vector<std::string>> split_command(std::string_view command);

}  // namespace vyn::editor
